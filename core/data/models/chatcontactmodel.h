#ifndef CHATCONTACTMODEL_H
#define CHATCONTACTMODEL_H

#include "data/models/sqllistmodel.h"

// The people the agent exchanges instant messages with (table ChatContacts),
// most recent conversation first.
class ChatContactModel : public SqlListModel
{
    Q_OBJECT
public:
    explicit ChatContactModel(QObject *parent = nullptr);

    // Fails for a number already listed (the column is unique).
    Q_INVOKABLE bool saveChatContact(QString name, QString number, QString messageSeen, QString color);
    Q_INVOKABLE bool updateLastConversationTime(QString number);
    Q_INVOKABLE bool updateMessageSeen(QString number, QString messageSeen);
    Q_INVOKABLE bool updateContact(QString contactId, QString number, QString name);
    Q_INVOKABLE bool deleteChatContact(QString contactId);
    Q_INVOKABLE void search(QString contactNumber);
};

#endif // CHATCONTACTMODEL_H
