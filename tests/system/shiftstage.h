#ifndef SHIFTSTAGE_H
#define SHIFTSTAGE_H

#include "chatmediaserver.h"
#include "chatserver.h"
#include "contactcentreserver.h"
#include "crmfixture.h"
#include "fileserverfixture.h"
#include "provisioningfixture.h"
#include "sippeercore.h"
#include "sipregistrar.h"
#include "testcertificate.h"
#include "webfixture.h"

#include <QJsonObject>
#include <QObject>

// Every server an agent meets in a shift, on 127.0.0.1: provisioning with one
// profile that enables every plugin, the contact-centre server, Kamailio with
// a customer (agent2) and a colleague (agent3) registered, the chat and media
// servers, the CRM's token service and PhoneBridge, a file server with a
// recorded tone and a web server for the caller's page. The agent is
// "4004", on SIP as agent1.
class ShiftStage : public QObject
{
    Q_OBJECT
public:
    static constexpr char AgentId[] = "4004";
    static constexpr char AgentPassword[] = "agent-secret-4004";
    static constexpr char SipDomain[] = "vexto.test";
    static constexpr char CallerUser[] = "agent2";
    static constexpr char ColleagueUser[] = "agent3";
    // The tone of the recorded file on the file server.
    static constexpr int RecordedToneHz = 2000;
    // What the screen-pop rule puts in the caller page's title.
    static constexpr char CallerPageTitle[] = "Caller";
    static constexpr char CustomerName[] = "Grace Hopper";

    explicit ShiftStage(QObject *parent = nullptr);

    // Starts every server and registers both peers. Transfers need the
    // registrar on the standard SIP port, free only in a network namespace of
    // one's own.
    bool start(bool standardSipPort, int timeoutMs);
    // Offers are taken at once and ended sessions close on their own (a
    // benchmark's shift, where nobody presses Accept). Call before start().
    void setUnattended(bool unattended) { m_unattended = unattended; }
    // The profile the provisioning server hands out.
    QJsonObject account() const;
    // The program's command line as the agent starts it, logging in here.
    QStringList programArguments() const;
    // Whether the registrar has taken the agent's REGISTER.
    bool agentRegistered() const;
    // The customer calls the agent with these "X-" headers.
    bool ringAgent(const QList<QPair<QString, QString>> &headers);
    // A customer asks for a chat; its id.
    QString offerChat(const QString &customerName);
    // The customer writes in the chat the agent joined.
    void customerSays(const QString &text);
    // The requests for the caller page that the screen-pop rule opened.
    QList<WebFixture::Request> callerPages() const;

    TestCertificate certificate;
    SipRegistrar registrar;
    SipPeerCore caller;
    SipPeerCore colleague;
    ContactCentreServer contactCentre;
    ChatServer chat;
    ChatMediaServer media;
    CrmFixture crm;
    FileServerFixture files;
    WebFixture web;
    ProvisioningFixture provisioning;

signals:
    void agentJoinedChat();

private:
    // Plays the contact-centre server's part in state changes: every asked
    // state is granted.
    void answerServerFrame(const QJsonObject &frame);
    // The customer is in the room when the agent joins a chat.
    void answerChatFrame(const QString &path, const QJsonObject &frame);
    quint16 m_agentSipPort = 0;
    bool m_unattended = false;
};

#endif // SHIFTSTAGE_H
