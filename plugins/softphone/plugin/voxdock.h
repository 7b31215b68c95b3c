#ifndef VOXDOCK_H
#define VOXDOCK_H

#include "callroute.h"
#include "callsocketcommands.h"
#include "homeplugin.h"
#include "logtag.h"
#include "qvsip.h"

#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QQuickWidget>
#include <QUuid>
#include <QVariantMap>

#include <functional>

class ConferenceRoom;
class Phone;

// A call the plugin offered as a session.
struct OfferedCall
{
    int direction = 0; // 1 incoming, 2 outgoing
    QHash<QString, QString> headers;
};

// The softphone's home plugin: owns the phone controller, registers on the
// event bus as "CALL", docks the phone page, and turns calls into offers, bus
// and socket events, ring-tone requests and screen pops.
class Voxdock : public HomePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VEXTO_HOME_PLUGIN_IID FILE "voxdock.json")
    Q_INTERFACES(HomePluginInterface)

public:
    Voxdock();
    // On a controller of the caller's making (tests); takes it over.
    explicit Voxdock(Phone *phone);
    ~Voxdock() override;

    QMap<QString, QUrl> settingPages() override;
    QString pluginName() override;
    QIcon pluginIcon() override;
    QString sessionPluginName() override;
    QWidget *homeWidget(QWidget *parent) override;
    QString homeWidgetName() override;
    int homeWidgetArea() override;

    // Every outgoing call of the plugin: dials through the controller and reports the call.
    QUuid makeCall(const QString &destination, QHash<QString, QString> headers, const QUuid &accountId,
                   bool createSession, const QUuid &referCall, const QString &customerName);
    Phone *phone() const { return m_phone; }
    QUuid address() const { return m_address; }
    const QMap<QUuid, OfferedCall> &offeredCalls() const { return m_offeredCalls; }
    // Conference rooms shared by the bus and the socket commands.
    ConferenceRoom *conference(const QUuid &roomId) const;
    // The open room the call is a member of, if any.
    ConferenceRoom *roomOf(const QUuid &callId) const;
    // Whether a room is open: the engine mixes one at a time.
    bool hasConference() const;
    // A new room over the calls; its id, or null with the reason when none was made.
    QUuid addConference(const QList<QUuid> &callIds, QString *refusal = nullptr);
    // Releases the room and forgets it.
    void dropConference(const QUuid &roomId);
    // Asks the session with that id on the bus to place the call itself.
    // The session's refusal, or an empty text when it took the call (or nobody answered).
    QString sendSessionCall(const QUuid &sessionId, const QString &destination);
    // A blind transfer asked for by a local socket client, which hears of it
    // as a bus requester would.
    void blindTransferForSocket(const QUuid &socketId, const QUuid &callId, const QString &destination);

signals:
    void _incomingPager(QVariant callerNumber, QVariant callerName, QVariant msgText);

public slots:
    void homePluginLoadStatus(const HomePluginInterface::EPluginStatus &status) override;
    void offerStatus(QJsonDocument status) override;
    void signalFromSockets(QUuid socketId, QJsonDocument message) override;
    void httpServerRequest(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp) override;
    void settingPageLoaded(QUrl pageUrl, QString pageName, QObject *object) override;
    void pluginLoadingComplete() override;

private slots:
    void onLoadingStateChange(QQuickWidget::Status status);
    void onInitiateCall(QString sipuri);
    void onIncomingCall(QUuid accId, QUuid callId, QString callerNumber, QString callerName,
                        QHash<QString, QString> extraHeader);
    void onCallStateChanged(QUuid callId, QvSIP::ECallState callState, QString remarks, uint sipcode);
    void onMediaStateChanged(QUuid callId, QvSIP::EMediaState mediaState, QString remarks);
    void onEvents(QString eventClass, QString eventName, QUuid from, QVariantMap info);
    void onIncomingPager(QString callerNumber, QString callerName, QString msgText);
    void onPresenceChanged(QString statusText, QString contact, int state);
    void onAudioFilePlayingStoped(QUuid callId, QString audioFile, QString message);
    void onAttendedTransferFailed(QUuid sourceCallId, QUuid destCallId, QString reason);
    void onBlindTransferFailed(QUuid callId, QString reason);
    void onTransferCallPlaced(QUuid accId, QUuid callId, QString number, QUuid referringCallId);

private:
    void connectPhone();
    void offerIncomingCall(const QUuid &accId, const QUuid &callId, const QString &callerNumber,
                           const QString &callerName, const QHash<QString, QString> &extraHeader);
    void ring(HomePluginInterface::ERingStatus status, bool repeat, const QString &tone);
    void publish(const QString &eventName, const QJsonObject &payload);
    void sendToGroup(const QString &eventClass, const QString &eventName, const QVariantMap &info);
    void sendToCallAndGroup(const QUuid &callId, const QString &eventName, const QVariantMap &info);
    void emitCallPop(const QUuid &callId, const OfferedCall &call, QvSIP::ECallState state, uint sipcode);
    QJsonObject offerRecord(const QUuid &callId, const QString &subType, const QUuid &accountId,
                            const QString &number, const QString &name, const QHash<QString, QString> &headers) const;

    // Bus commands.
    bool handleContactEvent(const QString &eventClass, const QString &eventName, const QVariantMap &info);
    bool handleCallCommand(const QString &eventName, const QUuid &callId, const QVariantMap &info);
    void replyMakeCall(const QUuid &from, const QVariantMap &info);
    void requestAttendedTransfer(const QUuid &from, const QVariantMap &info);
    void requestBlindTransfer(const QUuid &from, const QVariantMap &info);
    void forgetTransfers(const QUuid &endedCallId);
    void reportOutgoingCall(const QUuid &callId, const QString &destination, QHash<QString, QString> headers,
                            const QUuid &accountId, bool createSession, const QString &customerName,
                            const QUuid &createdBy = QUuid());
    void replyQuality(const QUuid &from, const QUuid &callId);
    void sendSipHeaders(const QUuid &callId);
    void createConference(const QUuid &from, const QVariantMap &info);
    void operateConference(const QUuid &callId, const QVariantMap &info);
    void playAudio(const QUuid &callId, const QVariantMap &info);
    void stopAudio(const QUuid &callId, const QVariantMap &info);
    void takeSessionCallAnswer(const QVariantMap &info);

    LogTag m_log;
    Phone *m_phone = nullptr;
    QUuid m_address;
    QUuid m_agentManager;
    EventManager *m_bus = nullptr;
    QMap<QUuid, OfferedCall> m_offeredCalls;
    // The incoming call being offered, until the host answers it.
    QUuid m_ringingOffer;
    // Incoming calls whose offer is being made: the host may run the event
    // loop meanwhile, and a call's reports wait until its offer is out.
    QSet<QUuid> m_offering;
    QList<std::function<void()>> m_heldReports;
    QMap<QUuid, QPointer<ConferenceRoom>> m_conferences;
    // A session answers "make_session_call" inside its delivery: its refusal is kept here.
    bool m_sessionCallPending = false;
    QString m_sessionCallRefusal;
    // Who asked for an attended transfer, by its destination call, until the transferred call ends.
    struct TransferRequest
    {
        QUuid requester;
        QUuid source;
    };
    QHash<QUuid, TransferRequest> m_transferRequesters;
    // Who asked for a blind transfer (a bus member or a local socket), by the
    // transferred call, until it ends.
    struct BlindTransferRequest
    {
        QUuid requester;
        bool socket = false;
    };
    QHash<QUuid, BlindTransferRequest> m_blindTransferRequesters;
    softphone::CallRoute m_route;
    softphone::CallSocketCommands m_socketCommands;
};

#endif // VOXDOCK_H
