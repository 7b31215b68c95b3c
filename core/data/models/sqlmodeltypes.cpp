/*
 * Registers the SQL list models under one QML module and version. It also registers the UserStatus
 * pointer type so a model method can return it to QML. It has to run before any QML that imports
 * the module is loaded.
 */
#include "data/models/sqlmodeltypes.h"

#include "data/models/callhistorymodel.h"
#include "data/models/chatcontactmodel.h"
#include "data/models/contactmodel.h"
#include "data/models/contactsmodel.h"
#include "data/models/conversationmodel.h"
#include "data/models/groupmodel.h"
#include "data/models/itemhistorymodel.h"
#include "presence/userstatus.h"

#include <QQmlEngine>

namespace {
// The module URI that QML imports; every model is registered at version 1.0.
constexpr char Module[] = "Corvalent.SqlModels";
}

void registerSqlModelTypes()
{
    // ContactsModel::userStatusObj hands these to QML.
    qRegisterMetaType<UserStatus *>("UserStatus*");
    qmlRegisterType<ConversationModel>(Module, 1, 0, "ConversationModel");
    qmlRegisterType<ContactModel>(Module, 1, 0, "ContactModel");
    qmlRegisterType<GroupModel>(Module, 1, 0, "GroupModel");
    qmlRegisterType<CallHistoryModel>(Module, 1, 0, "CallHistoryModel");
    qmlRegisterType<ChatContactModel>(Module, 1, 0, "ChatContactModel");
    qmlRegisterType<ContactsModel>(Module, 1, 0, "ContactsModel");
    qmlRegisterType<ItemHistoryModel>(Module, 1, 0, "ItemHistoryModel");
}
