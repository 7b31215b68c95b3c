#include "homeplugin.h"

QMap<QString, QUrl> HomePlugin::settingPages()
{
    return {};
}

QStringList HomePlugin::sessionActions()
{
    return {};
}

QIcon HomePlugin::pluginIcon()
{
    return {};
}

QString HomePlugin::sessionPluginName()
{
    return {};
}

QWidget *HomePlugin::homeWidget(QWidget *)
{
    return nullptr;
}

QString HomePlugin::homeWidgetName()
{
    return {};
}

void HomePlugin::startSession() { }

void HomePlugin::sessionPluginLoadStatus(const HomePluginInterface::EPluginStatus &) { }

void HomePlugin::homePluginLoadStatus(const HomePluginInterface::EPluginStatus &) { }

void HomePlugin::offerStatus(QJsonDocument) { }

void HomePlugin::ringtoneStateChanged(const HomePluginInterface::ERingStatus &) { }

void HomePlugin::agentStateChanged(QString, bool, QString) { }

void HomePlugin::signalFromSockets(QUuid, QJsonDocument) { }

void HomePlugin::httpServerRequest(qhttp::server::QHttpRequest *, qhttp::server::QHttpResponse *) { }

void HomePlugin::settingPageLoaded(QUrl, QString, QObject *) { }

void HomePlugin::pluginLoadingComplete() { }
