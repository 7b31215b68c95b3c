#ifndef AGENTMANAGER_H
#define AGENTMANAGER_H

#include <QObject>

// The link to the contact-centre server.
class AgentManager : public QObject
{
    Q_OBJECT
public:
    enum EConnectionState { CON_CONNECTED = 0, CON_DISCONNECTED = 1, SES_CONNECTED = 2, SES_CLOSED = 3 };
    Q_ENUM(EConnectionState)

    using QObject::QObject;
};

Q_DECLARE_METATYPE(AgentManager::EConnectionState)

#endif // AGENTMANAGER_H
