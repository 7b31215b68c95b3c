#ifndef KITWEBPLUGIN_H
#define KITWEBPLUGIN_H

#include "eventplugininterface.h"

// An event plugin that brings the web engine, as a browser plugin does: its
// constructor reads the default web settings at once, so it records what a
// plugin's first page would get.
class KitWebPlugin : public EventPluginInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VEXTO_EVENT_PLUGIN_IID FILE "kitplugin.json")
    Q_INTERFACES(EventPluginInterface)
    Q_PROPERTY(QStringList defaultsSeen READ defaultsSeen)

public:
    KitWebPlugin();
    QStringList defaultsSeen() const { return m_defaultsSeen; }

    QString pluginName() override;
    QWidget *homeWidget() override;
    int homeWidgetArea() override;
    SessionWidgetInfo sessionWidget(QString channelType, QUuid sessionId, QUuid itemId,
                                    QHash<QString, QString> info) override;

signals:
    void logMessage(EventPluginInterface::ELogLevel level, QString writtenBy, QString message);

public slots:
    void itemStatus(QUuid, QUuid, QString, EventPluginInterface::EOfferStatus, QHash<QString, QString>) override { }
    void userStateChanged(int, QString, QString, QJsonObject) override { }
    void sessionPageScreenPop(QUrl, QUuid, QString) override { }
    void homePageScreenPop(QUrl, QUuid, QString) override { }
    void eventPluginLoadStatus(EventPluginInterface::Status) override { }
    void homePageActive() override { }
    void pluginLoadingComplete() override { }

private:
    QStringList m_defaultsSeen;
};

#endif // KITWEBPLUGIN_H
