#ifndef PLUGINSIGNATURES_H
#define PLUGINSIGNATURES_H

// Signature strings through which the program connects the plugins' contract
// signals and slots (in SIGNAL()/SLOT() form: "2" marks a signal, "1" a slot).
// A plugin whose declarations do not normalize to these is not wired, so every
// plugin gets a contract test over these lists.
namespace PluginSignature {

namespace Home {
constexpr const char LogMessage[] = "2logMessage(HomePluginInterface::ELogLevel,QString,QString)";
constexpr const char PushNotification[] = "2pushNotification(QString,bool)";
constexpr const char SendMessageToSocket[] = "2sendMessageToSocket(const QUuid &,const QJsonDocument &)";
constexpr const char PublishEventToSockets[] = "2publishEventToSockets(const QString &,const QJsonDocument &)";
constexpr const char ScreenPop[] = "2screenPop(const QString &,const QString &,const QHash<QString,QString> &,const QUuid &)";
constexpr const char ChangeRingToneState[] = "2changeRingToneState(HomePluginInterface::ERingStatus ,bool,QString)";
constexpr const char OfferItem[] = "2offerItem(const QJsonDocument &,const bool &,const bool &, const QUuid &)";
constexpr const char CancelOffer[] = "2cancelOffer(QUuid)";
constexpr const char CloseSessionWidget[] = "2closeSessionWidget(QUuid)";

constexpr const char HttpServerRequest[] = "1httpServerRequest(qhttp::server::QHttpRequest*,qhttp::server::QHttpResponse*)";
constexpr const char SignalFromSockets[] = "1signalFromSockets(const QUuid &,const QJsonDocument &)";
constexpr const char RingtoneStateChanged[] = "1ringtoneStateChanged(const HomePluginInterface::ERingStatus &)";
constexpr const char SettingPageLoaded[] = "1settingPageLoaded(const QUrl &,const QString &,QObject* )";

constexpr const char *const All[] = {LogMessage, PushNotification, SendMessageToSocket, PublishEventToSockets,
                                     ScreenPop, ChangeRingToneState, OfferItem, CancelOffer, CloseSessionWidget,
                                     HttpServerRequest, SignalFromSockets, RingtoneStateChanged, SettingPageLoaded};
} // namespace Home

namespace Session {
constexpr const char ChangeSessionState[] = "2changeSessionState(QUuid,bool)";
constexpr const char PublishEventToSockets[] = "2publishEventToSockets(const QString &,const QJsonDocument &)";

constexpr const char HttpServerRequest[] = "1httpServerRequest(qhttp::server::QHttpRequest*,qhttp::server::QHttpResponse*)";
constexpr const char SignalFromSockets[] = "1signalFromSockets(const QUuid &,const QJsonDocument &)";
constexpr const char ActiveSessionChanged[] = "1activeSessionChanged(QUuid,SessionPluginInterface::ReasonOfChange)";

constexpr const char *const All[] = {ChangeSessionState, PublishEventToSockets, HttpServerRequest, SignalFromSockets,
                                     ActiveSessionChanged};
} // namespace Session

namespace Event {
constexpr const char LogMessage[] = "2logMessage(EventPluginInterface::ELogLevel,QString,QString)";

constexpr const char SessionPageScreenPop[] = "1sessionPageScreenPop(QUrl,QUuid,QString)";
constexpr const char HomePageScreenPop[] = "1homePageScreenPop(QUrl,QUuid,QString)";
constexpr const char HomePageActive[] = "1homePageActive()";

constexpr const char *const All[] = {LogMessage, SessionPageScreenPop, HomePageScreenPop, HomePageActive};
} // namespace Event

} // namespace PluginSignature

#endif // PLUGINSIGNATURES_H
