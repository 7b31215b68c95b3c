/*
 * Collects, as constant strings, the shell-side signal and slot signatures that are handed to
 * string-based connects, grouped by the object that owns each end. Qt checks such a string against
 * the owning object's meta-object only at run time. Each text must therefore spell the name,
 * argument types and qualifiers as the class declares them. A misspelt entry compiles and fails
 * only when the connection is attempted. Pages and windows pair up across namespaces: a page
 * signal meets a window slot, and a window signal meets a page slot.
 */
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
// The enum argument keeps its class qualifier, because a string connect compares that spelling,
// not the resolved type.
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
// The qhttp types keep their full namespace because UI declares httpServerRequest that way in
// ui.h, and the string must match the declared text.
constexpr const char HttpServerRequest[] = "2httpServerRequest(qhttp::server::QHttpRequest*,qhttp::server::QHttpResponse*)";
constexpr const char SignalToSocket[] = "2signalToSocket(const QUuid &,const QJsonDocument &)";
constexpr const char EventToSockets[] = "2eventToSockets(const QString &,const QJsonDocument &)";
constexpr const char SignalFromSockets[] = "2signalFromSockets(const QUuid &,const QJsonDocument &)";
constexpr const char ScreenPop[] = "2screenPop(const QString &,const QString &,const QHash<QString,QString> &,const QUuid &)";
// The leading underscore is part of the name UI declares. This is the UI end that is handed to
// home plugins.
constexpr const char RingtoneStateChanged[] = "2_ringtoneStateChanged(const HomePluginInterface::ERingStatus &)";
// The UI slot declares defaults for the bool and the QString, but this string names all three
// types. The plugin signal wired to it must therefore carry all three.
constexpr const char OnChangeRingToneState[] = "1onChangeRingToneState(HomePluginInterface::ERingStatus ,bool,QString)";
} // namespace UI

namespace SettingListModel {
constexpr const char SettingPageLoaded[] = "2settingPageLoaded(const QUrl &,const QString &,QObject* )";
}

// The QML pages of the four windows and the window ends they are wired to.
namespace Window {
// These are the standard QWidget::close and QObject::deleteLater slots, usable as receiving ends
// when a window is torn down.
constexpr const char Close[] = "1close()";
constexpr const char DeleteLater[] = "1deleteLater()";
} // namespace Window

namespace SettingPage {
constexpr const char RescanAudioDevices[] = "2rescanAudioDevices()";
constexpr const char ReconectStateServer[] = "2reconectStateServer()";
// The page's changeRingState(int,QString) signal has the same argument list as the window's
// onChangeRingState slot.
constexpr const char ChangeRingState[] = "2changeRingState(int,QString)";
constexpr const char ScreenPopTest[] = "2screenPopTest(QVariant)";
constexpr const char CloseSettings[] = "2closeSettings()";
constexpr const char PushNotification[] = "2pushNotification(QString,bool)";
constexpr const char CopyToClipboard[] = "2copyToClipboard(QString)";
constexpr const char ProvisioningResponse[] = "1provisioningResponse(QVariant,QVariant,QVariant,QVariant)";
constexpr const char AgentManConnState[] = "1agentManConnState(QVariant)";
} // namespace SettingPage

namespace SettingWindow {
// This is a signal, not a slot. A page signal connected to a window signal with the same arguments
// is re-emitted by the window without any handler code.
constexpr const char RescanAudioDevices[] = "2rescanAudioDevices()";
constexpr const char ReconectStateServer[] = "2reconectStateServer()";
constexpr const char OnChangeRingState[] = "1onChangeRingState(int,QString)";
constexpr const char ScreenPopTest[] = "2screenPopTest(QVariant)";
constexpr const char PushNotification[] = "2pushNotification(QString,bool)";
constexpr const char OnCopyToClipboard[] = "1onCopyToClipboard(QString)";
// Underscore-named window signals carry data down to the page's slot of the same argument list,
// here four QVariant values.
constexpr const char ProvisioningResponse[] = "2_provisioningResponse(QVariant,QVariant,QVariant,QVariant)";
constexpr const char AgentManConnState[] = "2_agentManConnState(QVariant)";
} // namespace SettingWindow

namespace ProvisioningPage {
constexpr const char CloseProvisioning[] = "2closeProvisioning()";
constexpr const char ProvisioningRequest[] = "2provisioningRequest(QVariant,QVariant,QVariant,int)";
constexpr const char ProvisioningResponse[] = "1provisioningResponse(QVariant,QVariant,QVariant,QVariant)";
constexpr const char ShowMainWindow[] = "2showMainWindow()";
constexpr const char SelectProfile[] = "2selectProfile(int)";
// This is only a bare method name, with no prefix and no argument list, so it is not a connect
// signature like the other entries.
constexpr const char InitializeQml[] = "initializeQml";
} // namespace ProvisioningPage

namespace ProvisioningWindow {
constexpr const char ProvisioningUiClosing[] = "2provisioningUiClosing()";
constexpr const char OnProvisioningRequest[] = "1onProvisioningRequest(QVariant,QVariant,QVariant,int)";
constexpr const char ProvisioningResponse[] = "2_provisioningResponse(QVariant,QVariant,QVariant,QVariant)";
constexpr const char ShowMainWindow[] = "2showMainWindow()";
constexpr const char SelectProfile[] = "2selectProfile(int)";
} // namespace ProvisioningWindow

namespace NotificationPage {
constexpr const char CloseNotify[] = "2closeNotify()";
constexpr const char AddNotification[] = "1addNotification(QVariant)";
constexpr const char MoveWidget[] = "2moveWidget(bool)";
} // namespace NotificationPage

namespace NotifierWindow {
// The window's _addNotification(QVariant) matches the page's addNotification(QVariant) slot
// argument for argument.
constexpr const char AddNotification[] = "2_addNotification(QVariant)";
constexpr const char OnPressed[] = "1onPressed(bool)";
} // namespace NotifierWindow

} // namespace ShellSignature

#endif // SHELLSIGNATURES_H
