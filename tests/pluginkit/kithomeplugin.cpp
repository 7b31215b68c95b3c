/*
 * Implements a test home plugin that records each host callback as one text line in m_calls. Its
 * emit* wrappers let a test fire each of the plugin's signals with chosen arguments. Widget, icon
 * and settings-page requests get fixed answers: a plain-text dock, a solid green square and one
 * QML page. JSON payloads are recorded in compact form and socket ids without braces, so a test
 * can compare each record against one literal string.
 */
#include "kithomeplugin.h"

#include <QDockWidget>
#include <QJsonObject>
#include <QLabel>
#include <QPixmap>

QMap<QString, QUrl> KitHomePlugin::settingPages()
{
    // Every kit home plugin offers the same page under the same title.
    return {{QStringLiteral("Kit Settings"), QUrl(QStringLiteral("qrc:/kit/KitSettings.qml"))}};
}

QString KitHomePlugin::pluginName()
{
    return QStringLiteral(KIT_PLUGIN_NAME);
}

QIcon KitHomePlugin::pluginIcon()
{
    // A filled 32x32 pixmap yields a single-size icon of one solid colour.
    QPixmap square(32, 32);
    square.fill(QColor(QStringLiteral("#00c853")));
    return QIcon(square);
}

QString KitHomePlugin::sessionPluginName()
{
    return QStringLiteral(KIT_SESSION_PLUGIN);
}

QWidget *KitHomePlugin::homeWidget(QWidget *parent)
{
    // Unlike the event plugin's dock, this one is parented to the widget the host passes in.
    auto *dock = new QDockWidget(pluginName(), parent);
    auto *label = new QLabel(QStringLiteral("Home dock of ") + pluginName(), dock);
    label->setTextFormat(Qt::PlainText);
    dock->setWidget(label);
    return dock;
}

QString KitHomePlugin::homeWidgetName()
{
    return pluginName();
}

int KitHomePlugin::homeWidgetArea()
{
    return Qt::TopDockWidgetArea;
}

void KitHomePlugin::emitLogMessage(int level, const QString &writtenBy, const QString &message)
{
    emit logMessage(static_cast<HomePluginInterface::ELogLevel>(level), writtenBy, message);
}

void KitHomePlugin::emitOfferItem(const QJsonDocument &offerInfo, bool showDialog, bool changeSession,
                                  const QUuid &sessionId)
{
    emit offerItem(offerInfo, showDialog, changeSession, sessionId);
}

void KitHomePlugin::emitCancelOffer(const QUuid &itemId)
{
    emit cancelOffer(itemId);
}

void KitHomePlugin::emitCloseSessionWidget(const QUuid &sessionId)
{
    emit closeSessionWidget(sessionId);
}

void KitHomePlugin::emitPushNotification(const QString &message, bool save)
{
    emit pushNotification(message, save);
}

void KitHomePlugin::emitChangeRingToneState(int status, bool repeat, const QString &ringTone)
{
    // The int is cast straight to ERingStatus so tests can pass a plain number.
    emit changeRingToneState(static_cast<HomePluginInterface::ERingStatus>(status), repeat, ringTone);
}

void KitHomePlugin::emitSendMessageToSocket(const QUuid &socketId, const QJsonDocument &message)
{
    emit sendMessageToSocket(socketId, message);
}

void KitHomePlugin::emitPublishEventToSockets(const QString &eventClass, const QJsonDocument &message)
{
    emit publishEventToSockets(eventClass, message);
}

void KitHomePlugin::emitScreenPop(const QString &channelType, const QString &event, const QVariantMap &replaceMap,
                                  const QUuid &itemId)
{
    // Converts the QVariantMap a test can build into the QHash<QString, QString> the signal takes;
    // each value goes through QVariant::toString, so {"n": 5} becomes "n" → "5".
    QHash<QString, QString> replace;
    for (auto it = replaceMap.cbegin(); it != replaceMap.cend(); ++it)
        replace.insert(it.key(), it.value().toString());
    emit screenPop(channelType, event, replace, itemId);
}

void KitHomePlugin::startSession()
{
    m_calls << QStringLiteral("startSession");
}

void KitHomePlugin::sessionPluginLoadStatus(const HomePluginInterface::EPluginStatus &status)
{
    m_calls << QStringLiteral("sessionPluginLoadStatus(%1)").arg(status);
}

void KitHomePlugin::homePluginLoadStatus(const HomePluginInterface::EPluginStatus &status)
{
    // Records before logging, so a handler reacting to the log message already sees this entry in
    // callLog.
    m_calls << QStringLiteral("homePluginLoadStatus(%1)%2").arg(status).arg(hostPointersSet() ? "" : " without host");
    // Adjacent literals concatenate into the writtenBy name, so a plugin name "Kit" gives
    // "Kit_Class".
    emitLogMessage(LOG_INFO, QStringLiteral(KIT_PLUGIN_NAME "_Class"), QStringLiteral("kit plugin started"));
}

void KitHomePlugin::offerStatus(QJsonDocument status)
{
    m_calls << QStringLiteral("offerStatus ") + QString::fromUtf8(status.toJson(QJsonDocument::Compact));
}

void KitHomePlugin::ringtoneStateChanged(const HomePluginInterface::ERingStatus &ringState)
{
    m_calls << QStringLiteral("ringtoneStateChanged(%1)").arg(ringState);
}

void KitHomePlugin::agentStateChanged(QString stateName, bool, QString)
{
    m_calls << QStringLiteral("agentStateChanged ") + stateName;
}

void KitHomePlugin::signalFromSockets(QUuid socketId, QJsonDocument message)
{
    // WithoutBraces and compact JSON keep the record on one line, e.g. "signalFromSockets <id>
    // {"a":1}".
    m_calls << QStringLiteral("signalFromSockets ") + socketId.toString(QUuid::WithoutBraces) + QLatin1Char(' ')
            + QString::fromUtf8(message.toJson(QJsonDocument::Compact));
}

void KitHomePlugin::httpServerRequest(qhttp::server::QHttpRequest *, qhttp::server::QHttpResponse *)
{
    m_calls << QStringLiteral("httpServerRequest");
}

void KitHomePlugin::settingPageLoaded(QUrl pageUrl, QString pageName, QObject *)
{
    // Records the page name and URL; the QObject argument is ignored.
    m_calls << QStringLiteral("settingPageLoaded ") + pageName + QLatin1Char(' ') + pageUrl.toString();
}

void KitHomePlugin::pluginLoadingComplete()
{
    m_calls << QStringLiteral("pluginLoadingComplete");
}
