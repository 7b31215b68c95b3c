#ifndef CONFCONTAINER_H
#define CONFCONTAINER_H

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QUuid>
#include <QVariant>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class conferencewidget;

// One conference room of the softphone inside a call session: its legs, Mute
// All, adding a participant, DTMF to every leg, and Drop. A room that falls
// to one call hands that call back to the session as an ordinary call.
class confcontainer : public QWidget
{
    Q_OBJECT
public:
    confcontainer(QJsonDocument confInfo, QWidget *parent);

signals:
    void sendEvent(QString eventName, QVariant info);
    void deleteEventObj(QString callId);
    void saveItemHistory(QString eventName, QVariant data);
    void eventMessage(QString eventName, QVariant info);
    void seperateCall(QJsonDocument callInfo);

public slots:
    void onMuteClicked();
    void onUnmuteClicked();
    void onConferenceClicked();
    void onEndClicked();
    void onConferenceCall();
    void onCancelClicked();
    void onDtmfToggled();
    void onDigitClicked();
    void onMuteAllClicked();
    void onUnmuteAllClicked();
    void onEventMessage(QString eventName, QVariant info);
    void onAddConfWidget(QJsonDocument callInfo);
    void onsendEvent(QString eventName, QVariant info);
    void ondeleteEventObj(QString callId);
    void onsaveItemHistory(QString eventName, QVariant data);
    void onAddedCallEnded();

protected:
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    void buildForm();
    void connectForm();
    void sendPerLeg(const char *eventName, const QVariantMap &extra = {});
    void sendConference(const char *confEvent);
    void showMuteAll();
    void hideMuteAll();
    void followMixMute(int mediaState);
    // Legs still on screen when the room goes keep their records.
    void recordLegsExcept(const QUuid &handedBack);

    QJsonObject confInfo;
    QUuid confId;
    QList<QUuid> callIds;
    QMap<QUuid, QJsonDocument> callInfos;
    bool dtmfArmed = false;
    // The mute the legs last reported, which the whole mix shares.
    bool mixMuted = false;

    QLabel *confState = nullptr;
    QPushButton *muteAll = nullptr;
    QPushButton *unmuteAll = nullptr;
    QVBoxLayout *confContainerLayout = nullptr;
    QPushButton *conference = nullptr;
    QPushButton *dtmf = nullptr;
    QPushButton *mute = nullptr;
    QPushButton *unmute = nullptr;
    QPushButton *end = nullptr;
    QWidget *keypad = nullptr;
    QLineEdit *dtmfText = nullptr;
    QPushButton *backspace = nullptr;
    QList<QPushButton *> keys;
    QWidget *confWidget = nullptr;
    QLineEdit *confNumber = nullptr;
    QPushButton *clear = nullptr;
    QPushButton *addConference = nullptr;
    QPushButton *cancel = nullptr;
};

#endif // CONFCONTAINER_H
