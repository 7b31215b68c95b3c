/*
 * Declares the test event plugin. Its recorded calls, and whether the host has set its dataStore
 * and eventManager pointers, are exposed as read-only properties, so a test can query them through
 * the meta-object system.
 */
#ifndef KITEVENTPLUGIN_H
#define KITEVENTPLUGIN_H

#include "eventplugininterface.h"

#include <QStringList>

// An event plugin for the tests: records the program's calls on it.
class KitEventPlugin : public EventPluginInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VEXTO_EVENT_PLUGIN_IID FILE "kitplugin.json")
    Q_INTERFACES(EventPluginInterface)
    Q_PROPERTY(QStringList callLog READ callLog)
    Q_PROPERTY(bool hostPointersSet READ hostPointersSet)

public:
    // Returns a copy, so a test's snapshot does not change as later calls are recorded.
    QStringList callLog() const { return m_calls; }
    // True only when dataStore and eventManager are both non-null; the load-status record uses it
    // to mark a missing host.
    bool hostPointersSet() const { return dataStore && eventManager; }

    QString pluginName() override;
    QWidget *homeWidget() override;
    int homeWidgetArea() override;
    SessionWidgetInfo sessionWidget(QString channelType, QUuid sessionId, QUuid itemId,
                                    QHash<QString, QString> info) override;

    // Takes a plain int level so QML or invokeMethod callers need not know the ELogLevel enum.
    Q_INVOKABLE void emitLogMessage(int level, const QString &writtenBy, const QString &message);

signals:
    void logMessage(EventPluginInterface::ELogLevel level, QString writtenBy, QString message);

public slots:
    void itemStatus(QUuid sessionId, QUuid itemId, QString itemType, EventPluginInterface::EOfferStatus status,
                    QHash<QString, QString> info) override;
    void userStateChanged(int unixTime, QString stateLabel, QString stateENUM, QJsonObject extraInfo) override;
    void sessionPageScreenPop(QUrl url, QUuid itemId, QString name) override;
    void homePageScreenPop(QUrl url, QUuid itemId, QString name) override;
    void eventPluginLoadStatus(EventPluginInterface::Status status) override;
    void homePageActive() override;
    void pluginLoadingComplete() override;

private:
    QStringList m_calls;
};

#endif // KITEVENTPLUGIN_H
