#ifndef CALLWIDGET_H
#define CALLWIDGET_H

#include <QJsonDocument>
#include <QJsonObject>
#include <QTime>
#include <QTimer>
#include <QUuid>
#include <QVariant>
#include <QWidget>

class QAbstractItemModel;
class qualityDialog;

namespace callpanel {
class CallWidgetForm;
}

// The widget of one call in a call session: shows the call, turns the agent's
// clicks into requests for the softphone and follows the state events that
// come back. Never touches the bus: the session panel carries its traffic.
class callwidget : public QWidget
{
    Q_OBJECT
public:
    callwidget(QJsonDocument callInfo, QAbstractItemModel *completionModel, QWidget *parent);
    ~callwidget() override;

    QUuid id() const { return callId; }
    // Only the session's current call widget holds the keyboard shortcuts.
    void setShortcutsLive(bool live);

signals:
    void sendEvent(QString eventName, QVariant info);
    void deleteEventObj(QString callId);
    void saveItemHistory(QString eventName, QVariant data);
    void sessionClose(QString callId);
    void addInitalCall(QJsonObject callInfo);

private slots:
    void callAnswerd();
    void callHangup();
    void callTimeChanged();
    void callHold();
    void callUnhold();

public slots:
    void onMuteMicClicked();
    void onUnmuteMicClicked();
    void onHoldClicked();
    void onUnholdClicked();
    void onAnswerClicked();
    void onRejectClicked();
    void onDtmfToggled();
    void onCallQualityClicked();
    void onTransferClicked();
    void onConferenceClicked();
    void onCallInitiated(QVariant info);
    void onEventMessage(QString eventName, QVariant info);
    void onDigitClicked();
    void onBlindTransfer();
    void onAttendedTransfer();
    void onCallConference();
    void onSessionClose();
    void onQosTimer();
    void onCloseQOS();

protected:
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    void connectForm();
    void sendRequest(const char *eventName);
    void onCallState(const QVariantMap &info);
    void onMediaState(const QVariantMap &info);
    bool sharesRoomWith(const QVariantMap &report) const;
    void onCallEnded(const QVariantMap &info);
    void onTransferFailed(const QVariantMap &info);
    void followRequestedCall(const QVariantMap &info);
    void showNotice(const QString &notice);
    void showMediaState(const char *state);
    void setCallState(const char *state);
    void showTime(const QTime &time);
    void emitHistory();
    QTime talkTime() const;
    QVariantMap transferHeaders(bool withSessionId) const;

    callpanel::CallWidgetForm *ui;
    QJsonObject callInfo;
    QUuid callId;
    bool dtmfArmed = false;
    bool onHold = false;
    // A call still ringing has nothing to hold when another is taken up: the stack refuses it.
    bool answered = false;
    bool ended = false;
    // The state line shows why a transfer was not made, until the agent acts.
    bool noticeShown = false;
    // The call placed for this call's party's transfer request, until it is answered or ends.
    QUuid requestedCall;
    bool historySaved = false;
    QTimer callTimer;
    QTime callTime;
    QTimer qosTimer;
    qualityDialog *qosDialog = nullptr;
    int savedHours = 0;
    int savedMinutes = 0;
    int savedSeconds = 0;
    QAbstractItemModel *completionModel;
};

#endif // CALLWIDGET_H
