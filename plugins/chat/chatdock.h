#ifndef CHATDOCK_H
#define CHATDOCK_H

#include "connectionmanager.h"
#include "homeplugin.h"
#include "logtag.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

class EventObject;

// The chat channel's home plugin: holds the agent's main link to the chat
// server, turns its chat offers into offers for the program, answers the
// server with the agent's choice and starts outgoing chats.
class Chatdock : public HomePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VEXTO_HOME_PLUGIN_IID FILE "chatdock.json")
    Q_INTERFACES(HomePluginInterface)

public:
    explicit Chatdock(QObject *parent = nullptr);
    ~Chatdock() override;

    QStringList sessionActions() override;
    QString pluginName() override;
    QIcon pluginIcon() override;
    QString sessionPluginName() override;
    QString homeWidgetName() override;
    int homeWidgetArea() override;

public slots:
    void startSession() override;
    void homePluginLoadStatus(const HomePluginInterface::EPluginStatus &status) override;
    void offerStatus(QJsonDocument status) override;
    void pluginLoadingComplete() override;

private slots:
    void onConnetionState(ConnectionManager::ServerState state);
    void onMessage(QString eventName, QString eventClass, QJsonObject payload);
    void onNewObjectRegistered(QUuid id, QString objectName);
    void onEvents(QString eventClass, QString eventName, QUuid from, QVariantMap info);

private:
    void start();
    QString setting(const char *group, const char *key) const;
    void onChatOffered(const QJsonObject &data);
    void onChatCancelled(const QJsonObject &data);
    void offerOutgoing(const QString &customerId);
    QJsonObject outgoingOffer(const QString &customerId);
    void answerServer(const char *eventName, const QString &chatId);
    void sendWaitingAnswers();
    void onAnswersDelivered(qint64 mark);
    void answersLost();
    void answersUndeliverable();

    QUuid busAddress;
    LogTag logger;
    EventObject *busEndpoint = nullptr;
    QString agentId;
    QString tenant;
    QString agentPassword;
    ConnectionManager *connection = nullptr;
    QUrl chatUrl;
    QString mediaUrl;
    QString bearerToken;
    bool started = false;
    // The item being offered while offerItem runs; the host may answer it at once.
    QString offerInFlight;
    bool offerAnsweredInFlight = false;
    // An answer to an offer until the server is known to have it.
    struct Answer {
        const char *eventName;
        QString chatId;
        // Of the link's sendTracked; 0 while not sent on the present link.
        qint64 mark;
    };
    // In the order given; sent again, in order, after the link is back.
    QList<Answer> answers;
};

#endif // CHATDOCK_H
