/*
 * Manages address-book rows in table Contacts through SqlListModel, ordered ascending on column
 * index 1. getContactDetail bypasses the model and queries the default connection directly,
 * returning compact JSON text with an isContactExist flag. saveContact always stores isFromProv as
 * 0, while updateContact writes whatever flag it is given.
 */
#include "data/models/contactmodel.h"

#include "data/databaseschema.h"
#include "data/sqltext.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>

using namespace DatabaseSchema;

namespace {
// This key exists only in getContactDetail's JSON and is not a database column, which is why it is
// defined here and not in the schema.
constexpr char IsContactExist[] = "isContactExist";
}

ContactModel::ContactModel(QObject *parent)
    : SqlListModel(QLatin1String(ContactsTable), parent)
{
    setSort(1, Qt::AscendingOrder);
    select();
}

bool ContactModel::saveContact(QString number, QString name, QString group_id)
{
    const bool inserted = insertFields({{QLatin1String(Name), name},
                                        {QLatin1String(GroupId), group_id},
                                        {QLatin1String(Number), number},
                                        {QLatin1String(IsFromProv), 0}});
    select();
    return inserted;
}

bool ContactModel::updateContact(QString contactId, QString number, QString name, QString group_id,
                                 QString isFromProv)
{
    return runStatement(
        QStringLiteral("UPDATE Contacts SET number = ?, name = ?, group_id = ?, isFromProv = ? WHERE contact_id = ?"),
        {number, name, group_id, isFromProv, contactId});
}

bool ContactModel::deleteContact(QString contactId)
{
    return runStatement(QStringLiteral("DELETE FROM Contacts WHERE contact_id = ?"), {contactId});
}

bool ContactModel::deleteContactsByGroup(QString group_id)
{
    // Removes every contact of the group in one statement. A group with no contacts still
    // succeeds, with nothing deleted.
    return runStatement(QStringLiteral("DELETE FROM Contacts WHERE group_id = ?"), {group_id});
}

QString ContactModel::getContactDetail(QString number)
{
    QJsonObject detail;
    // QSqlDatabase::database() is the default connection, so this sees the model's rows only if
    // the model uses that connection too.
    QSqlQuery query(QSqlDatabase::database());
    query.prepare(QStringLiteral("SELECT name, group_id, number, contact_id, isFromProv FROM Contacts WHERE number = ?"));
    query.addBindValue(number);
    // Only the first matching row is read, so a second contact with the same number is ignored.
    if (query.exec() && query.next()) {
        detail.insert(QLatin1String(IsContactExist), true);
        detail.insert(QLatin1String(Name), query.value(0).toString());
        detail.insert(QLatin1String(GroupId), query.value(1).toString());
        detail.insert(QLatin1String(Number), query.value(2).toString());
        detail.insert(QLatin1String(ContactId), query.value(3).toString());
        detail.insert(QLatin1String(IsFromProv), query.value(4).toInt());
    } else {
        detail.insert(QLatin1String(IsContactExist), false);
        // When nothing matches or the query fails, every key is still present with empty text, for
        // example name "" and isFromProv "". Callers can therefore read the fields without
        // checking, but isFromProv is then a string rather than an int.
        for (const char *key : {Name, GroupId, Number, ContactId, IsFromProv})
            detail.insert(QLatin1String(key), QString());
    }
    // Compact output has no spaces or newlines between keys, which keeps the result on a single
    // line of text.
    return QString::fromUtf8(QJsonDocument(detail).toJson(QJsonDocument::Compact));
}

void ContactModel::search(QString contactName)
{
    // Filters on the contact's name, where the other models filter on number or callType.
    applyFilter(contactName.isEmpty() ? QString() : SqlText::contains(QLatin1String(Name), contactName));
}
