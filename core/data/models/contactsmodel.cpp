/*
 * Exposes table Contact to QML as a name-sorted list and runs its inserts, updates and deletes.
 * Every write goes through the base class, which reloads the rows after a successful statement.
 * Free-form contact data arrives as a QVariant map and is stored as compact JSON text.
 * getContactDetail reads one row back out as a JSON string, and presence objects come from the
 * user status registry rather than the table.
 */
#include "data/models/contactsmodel.h"

#include "data/databaseschema.h"
#include "data/sqltext.h"
#include "presence/userstatus.h"
#include "presence/userstatusregistry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>

using namespace DatabaseSchema;

namespace {

// Key of getContactDetail's answer that tells whether a row was found; it is present in both
// outcomes.
constexpr char IsContactExist[] = "isContactExist";

// A value that is not a map converts to an empty map and is stored as "{}"; the map {"phone":
// "123"} becomes {"phone":"123"}.
QString compactJson(const QVariant &contactData)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject::fromVariantMap(contactData.toMap())).toJson(QJsonDocument::Compact));
}

} // namespace

ContactsModel::ContactsModel(QObject *parent)
    : SqlListModel(QLatin1String(ContactTable), parent)
{
    // Column 1 is contact_name in the Contact table definition.
    setSort(1, Qt::AscendingOrder);
    select();
}

void ContactsModel::search(QString contact_name)
{
    // An empty name clears the filter and shows all rows; "a_b" filters on contact_name LIKE
    // '%a\_b%' with backslash as the escape.
    applyFilter(contact_name.isEmpty() ? QString() : SqlText::contains(QLatin1String(ContactName), contact_name));
}

bool ContactsModel::saveContact(QString contact_name, QString group_id, int isFromProv, QVariant contact_data)
{
    // contact_name is UNIQUE, so a second contact with the same name is refused and insertFields
    // reverts the row.
    const bool inserted = insertFields({{QLatin1String(ContactId), newId()},
                                        {QLatin1String(ContactName), contact_name},
                                        {QLatin1String(GroupId), group_id},
                                        {QLatin1String(IsFromProv), isFromProv},
                                        {QLatin1String(ContactData), compactJson(contact_data)}});
    // Reloads whether or not the insert succeeded.
    select();
    return inserted;
}

bool ContactsModel::updateContact(QString contact_id, QString contact_name, QString group_id, int isFromProv,
                                  QVariant contact_data)
{
    return runStatement(QStringLiteral("UPDATE Contact SET contact_name = ?, isFromProv = ?, group_id = ?, "
                                       "contact_data = ? WHERE contact_id = ?"),
                        {contact_name, isFromProv, group_id, compactJson(contact_data), contact_id});
}

bool ContactsModel::deleteContact(QString contact_id)
{
    return runStatement(QStringLiteral("DELETE FROM Contact WHERE contact_id = ?"), {contact_id});
}

bool ContactsModel::deleteContacts(QString contact_det_id)
{
    return runStatement(QStringLiteral("DELETE FROM Contact WHERE contact_det_id = ?"), {contact_det_id});
}

bool ContactsModel::deleteContactsByGroup(QString group_id)
{
    return runStatement(QStringLiteral("DELETE FROM Contact WHERE group_id = ?"), {group_id});
}

QString ContactsModel::getContactDetail(QString contact_id)
{
    QJsonObject detail;
    QSqlQuery query(QSqlDatabase::database());
    query.prepare(QStringLiteral(
        "SELECT contact_id, contact_name, group_id, isFromProv, contact_data FROM Contact WHERE contact_id = ?"));
    query.addBindValue(contact_id);
    if (query.exec() && query.next()) {
        detail.insert(QLatin1String(IsContactExist), true);
        int column = 0;
        // Keys follow the SELECT list column by column, so the two lists must change together;
        // every value, isFromProv too, is sent as text.
        for (const char *key : {ContactId, ContactName, GroupId, IsFromProv, ContactData})
            detail.insert(QLatin1String(key), query.value(column++).toString());
    } else {
        // A missing row and a failed query give the same answer, {"isContactExist":false}.
        detail.insert(QLatin1String(IsContactExist), false);
    }
    return QString::fromUtf8(QJsonDocument(detail).toJson(QJsonDocument::Compact));
}

UserStatus *ContactsModel::userStatusObj(QString name, QString number)
{
    return userStatusRegistry()->obtain(UserStatusRegistry::keyOf(number), name);
}
