#ifndef VEXTOCMD_H
#define VEXTOCMD_H

#include "logtag.h"

#include <QDateTime>
#include <QHash>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <memory>
#include <QVariantMap>

#include <memory>

class DataStore;
class EventManager;

// Carries out the remote commands that reach the bus name "VEXTO_CMD": end or
// restart the program after a ten-second countdown the agent can cancel, or
// show a notice. Only fresh commands, each once, from allowed senders.
class VextoCMD : public QObject
{
    Q_OBJECT
public:

    VextoCMD(EventManager *eventManager, DataStore *dataStore, QObject *parent = nullptr);

    // The countdown box, for whoever has to answer it without a person (tests);
    // built on first use, since most runs never see a remote command.
    QMessageBox *countdownBox();
    // Countdown tick; one second unless a test wants it faster.
    void setTickInterval(int milliseconds) { m_timer.setInterval(milliseconds); }

signals:
    void pushNotification(QString message, bool save);
    // Ends the program's event loop with `exitCode`; start-up connects it.
    void quitRequested(int exitCode);

public slots:
    void onEventManagerEvents(QString eventClass, QString eventName, QUuid from, QVariantMap info);
    void onProvisioningStatus(int state);

private slots:
    void onTimeOut();
    void onButtonClicked(QAbstractButton *button);
    void onBoxClosed();

private:
    bool senderAllowed(const QString &senderId) const;
    bool fresh(const QString &timestamp) const;
    bool repeated(const QString &eventName, const QVariantMap &info);
    void startCountdown(const QString &text, int exitCode);

    EventManager *m_eventManager;
    DataStore *m_dataStore;
    LogTag m_log;
    QTimer m_timer;
    // After the timer: the box goes first, while its slots could still reach the timer.
    std::unique_ptr<QMessageBox> m_box;
    int m_countdown = 0;
    int m_exitCode = 0;
    QString m_countdownText;
    bool m_enabled = false;
    // Commands carried out lately, with when they arrived, to refuse a replay.
    QHash<QString, QDateTime> m_recent;
};

#endif // VEXTOCMD_H
