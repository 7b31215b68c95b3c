#ifndef LOCALCLIENTCOMMANDS_H
#define LOCALCLIENTCOMMANDS_H

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QString>

struct AgentIdentity;

// The server link's side of the local web socket clients: the greeting a new
// client gets, and the commands of event class "agent_manager" (login, logout,
// state changes, session initiation), answered with the reply envelope.
class LocalClientCommands : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The server link as the commands see it.
    enum class Link { Disconnected, Connected, SessionOpen, SessionClosed };

    // The "info" message of a new client.
    static QJsonDocument greeting(const AgentIdentity &agent, const QString &currentState, const QJsonObject &states,
                                  const QJsonArray &channels);
    // The reply to one command; one that may run is asked for by a signal first.
    QJsonDocument run(const QString &command, const QJsonObject &payload, Link link, bool quickDial);

signals:
    void initiateSession(QString channel, QString subchannel, QString to);
    void changeState(QString stateLabel);

private:
    struct Reply {
        int code;
        QString error;
    };
    Reply runInitiateSession(const QJsonObject &payload, Link link);
    Reply runStateCommand(const QString &command, const QJsonObject &payload, Link link, bool quickDial);
};

#endif // LOCALCLIENTCOMMANDS_H
