/*
 * Lists the messages of the number in recipient, sorted by timestamp descending, and adds or
 * removes messages with bound statements. Changing recipient rewrites the filter and reloads. The
 * constructor sets the filter for the empty recipient without selecting, and setting an equal
 * value returns early, so the model holds no rows until a different number is set.
 */
#include "data/models/conversationmodel.h"

#include "data/databaseschema.h"
#include "data/sqltext.h"

#include <QSqlQuery>

using namespace DatabaseSchema;

ConversationModel::ConversationModel(QObject *parent)
    : SqlListModel(QLatin1String(ConversationsTable), parent)
{
    // Column 2 is timestamp in the Conversations definition.
    setSort(2, Qt::DescendingOrder);
    // Edits made through the view stay pending until submitted.
    setEditStrategy(QSqlTableModel::OnManualSubmit);
    // Only the open conversation's messages, and of those only the pages the
    // view reads: with none open, a saved message must not load every other.
    setFilter(SqlText::equals(QLatin1String(Number), m_recipient));
}

QString ConversationModel::recipient() const
{
    return m_recipient;
}

void ConversationModel::setRecipient(const QString &recipient)
{
    if (recipient == m_recipient)
        return;
    m_recipient = recipient;
    applyFilter(SqlText::equals(QLatin1String(Number), m_recipient));
    emit _recipientChanged();
}

bool ConversationModel::saveMessage(QString authorName, QString recipientName, QString sipNumber, QString message)
{
    QSqlQuery pragma(QSqlDatabase::database());
    // SQLite keeps this setting per connection, so it is switched on before each insert; without
    // it the foreign key to ChatContacts would not be checked.
    if (!pragma.exec(QStringLiteral("PRAGMA foreign_keys = ON")))
        return false;
    return runStatement(QStringLiteral("INSERT INTO Conversations (author, recipient, timestamp, message, number) "
                                       "VALUES (?, ?, ?, ?, ?)"),
                        {authorName, recipientName, now(), message, sipNumber});
}

bool ConversationModel::clearMessage(QString sipNumber)
{
    return runStatement(QStringLiteral("DELETE FROM Conversations WHERE number = ?"), {sipNumber});
}
