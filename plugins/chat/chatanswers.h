#ifndef CHATANSWERS_H
#define CHATANSWERS_H

#include <QObject>
#include <QSet>
#include <QString>

// The chats the agent accepted while the main link could not tell the server.
// The main link holds them until its answer is out; a chat panel joins its
// chat only then, so no chat is joined that the server never saw accepted.
// One per process, shared by the home plugin and the panels' links.
class ChatAnswers : public QObject
{
    Q_OBJECT
public:
    static ChatAnswers *instance();

    void hold(const QString &chatId);
    // The acceptance reached the server: the chat's panel may join.
    void release(const QString &chatId);
    bool isHeld(const QString &chatId) const { return held.contains(chatId); }

signals:
    void released(QString chatId);

private:
    using QObject::QObject;

    QSet<QString> held;
};

#endif // CHATANSWERS_H
