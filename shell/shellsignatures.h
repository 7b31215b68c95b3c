#ifndef SHELLSIGNATURES_H
#define SHELLSIGNATURES_H

// The shell's own ends of the connections it makes to plugins by signature
// strings ("2" marks a signal, "1" a slot). The plugins' ends are in
// pluginsignatures.h.
namespace ShellSignature {

namespace MainWindow {
constexpr const char OnOfferItem[] = "1onOfferItem(const QJsonDocument &,const bool &,const bool &, const QUuid &)";
constexpr const char OnCancelOffer[] = "1onCancelOffer(QUuid)";
constexpr const char OnCloseSession[] = "1onCloseSession(QUuid)";
constexpr const char OnChangeSessionState[] = "1onChangeSessionState(QUuid,bool)";
constexpr const char SessionChanged[] = "2sessionChanged(QUuid,SessionPluginInterface::ReasonOfChange)";
constexpr const char SessionPageScreenPop[] = "2sessionPageScreenPop(QUrl,QUuid,QString)";
constexpr const char HomePageScreenPop[] = "2homePageScreenPop(QUrl,QUuid,QString)";
constexpr const char HomePageActive[] = "2homePageActive()";
} // namespace MainWindow

namespace OfferUI {
constexpr const char CancelOffer[] = "1cancelOffer(QUuid)";
}

namespace UI {
constexpr const char PushNotification[] = "1pushNotification(QString,bool)";
constexpr const char HttpServerRequest[] = "2httpServerRequest(qhttp::server::QHttpRequest*,qhttp::server::QHttpResponse*)";
constexpr const char SignalToSocket[] = "2signalToSocket(const QUuid &,const QJsonDocument &)";
constexpr const char EventToSockets[] = "2eventToSockets(const QString &,const QJsonDocument &)";
constexpr const char SignalFromSockets[] = "2signalFromSockets(const QUuid &,const QJsonDocument &)";
constexpr const char ScreenPop[] = "2screenPop(const QString &,const QString &,const QHash<QString,QString> &,const QUuid &)";
constexpr const char RingtoneStateChanged[] = "2_ringtoneStateChanged(const HomePluginInterface::ERingStatus &)";
constexpr const char OnChangeRingToneState[] = "1onChangeRingToneState(HomePluginInterface::ERingStatus ,bool,QString)";
} // namespace UI

} // namespace ShellSignature

#endif // SHELLSIGNATURES_H
