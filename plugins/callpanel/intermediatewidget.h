#ifndef INTERMEDIATEWIDGET_H
#define INTERMEDIATEWIDGET_H

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <QVariant>
#include <QWidget>

class QLabel;
class QPushButton;

// A consultation call placed from a call widget: to transfer the first call
// after speaking to the new party, or to add the party to a conference.
class intermediatewidget : public QWidget
{
    Q_OBJECT
public:
    intermediatewidget(QJsonDocument callInfo, QWidget *parent);

    QUuid id() const { return callId; }

signals:
    void conferenceCall(QJsonObject callInfo);
    void deleteEventObj(QString callId);
    void saveItemHistory(QString eventName, QVariant data);
    void sendEvent(QString eventName, QVariant info);
    void callEnded();

public slots:
    void disableUi();
    void onDisconectTransferCall();
    void onCallTransfer();
    void onCallConference();
    void onEventMessage(QString eventName, QVariant info);

private:
    void buildForm();
    void onOwnCallState(const QVariantMap &info);
    void onTransferFailed(const QVariantMap &info);
    void setButtonsEnabled(bool enabled);
    void onCallEnd(const QVariantMap &info);
    void setState(const char *state);

    QJsonObject callInfo;
    QUuid callId;
    QUuid startedFrom;
    // Talk time runs from the answer to the end; never answered is 00:00:00.
    QElapsedTimer talking;
    bool ended = false;
    // Transfer Now was pressed and its outcome is not known yet.
    bool transferring = false;
    QLabel *transCallState = nullptr;
    QLabel *number = nullptr;
    QPushButton *transferButton = nullptr;
    QPushButton *addButton = nullptr;
    QPushButton *cancelButton = nullptr;
};

#endif // INTERMEDIATEWIDGET_H
