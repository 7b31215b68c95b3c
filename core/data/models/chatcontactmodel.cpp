/*
 * Keeps the instant-message contacts of table ChatContacts through the SqlListModel base, listed
 * descending by column index 4. Inserts go through insertFields and then reload the model with
 * select(). Updates and deletes each run one prepared statement keyed by number or contact_id and
 * do not call select() here.
 */
#include "data/models/chatcontactmodel.h"

#include "data/databaseschema.h"
#include "data/sqltext.h"

using namespace DatabaseSchema;

ChatContactModel::ChatContactModel(QObject *parent)
    : SqlListModel(QLatin1String(ChatContactsTable), parent)
{
    setSort(4, Qt::DescendingOrder);
    select();
}

bool ChatContactModel::saveChatContact(QString name, QString number, QString messageSeen, QString color)
{
    // lastConvTime is set to now() at insert, so a new contact starts with the current time.
    const bool inserted = insertFields({{QLatin1String(Name), name},
                                        {QLatin1String(Number), number},
                                        {QLatin1String(MessageSeen), messageSeen},
                                        {QLatin1String(LastConvTime), now()},
                                        {QLatin1String(Color), color}});
    // select() runs even when the insert failed, so the view is refreshed either way.
    select();
    return inserted;
}

bool ChatContactModel::updateLastConversationTime(QString number)
{
    // Bound values follow the order of the ? marks: the time first, then the number.
    return runStatement(QStringLiteral("UPDATE ChatContacts SET lastConvTime = ? WHERE number = ?"), {now(), number});
}

bool ChatContactModel::updateMessageSeen(QString number, QString messageSeen)
{
    return runStatement(QStringLiteral("UPDATE ChatContacts SET messageSeen = ? WHERE number = ?"),
                        {messageSeen, number});
}

bool ChatContactModel::updateContact(QString contactId, QString number, QString name)
{
    // The row is found by contact_id rather than by number, so this call can change a contact's
    // number.
    return runStatement(QStringLiteral("UPDATE ChatContacts SET name = ?, number = ? WHERE contact_id = ?"),
                        {name, number, contactId});
}

bool ChatContactModel::deleteChatContact(QString contactId)
{
    return runStatement(QStringLiteral("DELETE FROM ChatContacts WHERE contact_id = ?"), {contactId});
}

void ChatContactModel::search(QString contactNumber)
{
    // An empty number clears the filter and lists every chat contact.
    applyFilter(contactNumber.isEmpty() ? QString() : SqlText::contains(QLatin1String(Number), contactNumber));
}
