#ifndef CONVERSATIONMODEL_H
#define CONVERSATIONMODEL_H

#include "data/models/sqllistmodel.h"

// The instant messages exchanged with one number (table Conversations), newest first.
class ConversationModel : public SqlListModel
{
    Q_OBJECT
    Q_PROPERTY(QString recipient READ recipient WRITE setRecipient NOTIFY _recipientChanged)
public:
    explicit ConversationModel(QObject *parent = nullptr);

    QString recipient() const;
    void setRecipient(const QString &recipient);

    // Fails for a number that has no chat contact: the statement switches foreign keys on.
    Q_INVOKABLE bool saveMessage(QString authorName, QString recipientName, QString sipNumber, QString message);
    Q_INVOKABLE bool clearMessage(QString sipNumber);

signals:
    void _recipientChanged();

private:
    QString m_recipient;
};

#endif // CONVERSATIONMODEL_H
