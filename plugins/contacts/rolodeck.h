/*
 * Declares the contacts plugin with its host-facing overrides, the slots fed by the QML page and
 * by the bus, and the addresses it fills in as peers register on the bus.
 */
#ifndef ROLODECK_H
#define ROLODECK_H

#include "eventplugininterface.h"
#include "logtag.h"

#include <QQuickWidget>
#include <QSqlDatabase>
#include <QUuid>
#include <QVariantMap>

// Only a pointer is held, so a forward declaration is enough here.
class EventObject;

// The contact manager: a home dock with the contact list and the item
// history, bus requests for the contacts and for storing history records, and
// the agent's contact actions turned into bus events for the channels.
class Rolodeck : public EventPluginInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VEXTO_EVENT_PLUGIN_IID FILE "rolodeck.json")
    Q_INTERFACES(EventPluginInterface)

public:
    explicit Rolodeck(QObject *parent = nullptr);
    ~Rolodeck() override;

    QString pluginName() override;
    QWidget *homeWidget() override;
    int homeWidgetArea() override;
    SessionWidgetInfo sessionWidget(QString channelType, QUuid sessionId, QUuid itemId,
                                    QHash<QString, QString> info) override;

signals:
    // Declared as an override because the interface declares the same signal; the log tag emits
    // it.
    void logMessage(EventPluginInterface::ELogLevel level, QString writtenBy, QString message) override;
    // The pages reload the item history.
    void refreshContacts();

public slots:
    void itemStatus(QUuid sessionId, QUuid itemId, QString itemType, EventPluginInterface::EOfferStatus status,
                    QHash<QString, QString> info) override;
    void userStateChanged(int unixTime, QString stateLabel, QString stateENUM, QJsonObject extraInfo) override;
    void sessionPageScreenPop(QUrl url, QUuid itemId, QString name) override;
    void homePageScreenPop(QUrl url, QUuid itemId, QString name) override;
    void eventPluginLoadStatus(EventPluginInterface::Status status) override;
    void homePageActive() override;
    void pluginLoadingComplete() override;

private slots:
    void onNewObjectRegistered(QUuid id, QString objectName);
    void onEvents(QString eventClass, QString eventName, QUuid from, QVariantMap info);
    void onLoadingStateChange(QQuickWidget::Status status);
    void onInitiateCall(QString sipuri);
    void onInitiateChat(QString chatId);
    void onInitiateEmail(QString emailId);
    void onInitiateSm(QString smId);
    void onContactChanged(QString actionInfo);

private:
    void wirePage(QObject *page);
    void registerOnBus();
    void learnPeer(const QString &name, const QUuid &id);
    void sendAction(const QUuid &to, const char *eventClass, const char *eventName, const char *key,
                    const QString &value, const QString &failure);
    void send(const QUuid &to, const char *eventClass, const char *eventName, const QVariantMap &info);
    void answerContacts(const QUuid &requester);
    void saveItemHistory(const QVariantMap &record);

    // Stays null when no event manager is present at Ready or when registration fails. Events are
    // received only when it is set.
    EventObject *eventObject = nullptr;
    // A fresh random uuid per instance, used both for registering and as the sender of every
    // message.
    QUuid ownAddress;
    // These peer addresses stay null until learnPeer sees the matching name. Senders check for
    // null before using them.
    QUuid callAddress;
    QUuid chatAddress;
    QUuid smAddress;
    QUuid emailAddress;
    QUuid agentManagerAddress;
    // A copy of the default connection taken at construction, shared by the contact reads and the
    // history writes.
    QSqlDatabase database;
    LogTag m_log;
};

#endif // ROLODECK_H
