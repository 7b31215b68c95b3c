/*
 * Takes remote commands from the event bus and decides whether to act on them. A command counts
 * only while execution is enabled, from an allowed sender, with a timestamp within a minute of
 * now, and not matching one seen in the last two minutes. Exit and restart open one shared
 * countdown box that emits quitRequested unless the agent cancels. Notify and alert go out through
 * pushNotification. The enabled switch is read only when provisioning ends, so commands that
 * arrive earlier are ignored.
 */
#include "remotecommand/vextocmd.h"

#include "datastore.h"
#include "eventmanager.h"
#include "eventobject.h"
#include "logging/logger.h"
#include "logging/writertags.h"
#include "protocol/appidentity.h"
#include "protocol/provisioningstates.h"
#include "protocol/remotecommandwords.h"
#include "protocol/settingskeys.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace Cmd = VextoCmdProtocol;

namespace {

constexpr int CountdownSeconds = 10;
// The largest gap, in seconds, allowed between a command's timestamp and now; repeated keeps
// entries for twice this long.
constexpr qint64 WindowSeconds = 60;
constexpr int MillisecondDigits = 13;

// Reads the sender setting whether it is stored as a list or as JSON text. Text that is not a JSON
// array gives an empty list, and non-string elements become empty strings.
QStringList senderList(const QVariant &stored)
{
    if (stored.userType() == QMetaType::QVariantList || stored.userType() == QMetaType::QStringList)
        return stored.toStringList();
    QStringList senders;
    const QJsonArray array = QJsonDocument::fromJson(stored.toString().toUtf8()).array();
    for (const QJsonValue &sender : array)
        senders.append(sender.toString());
    return senders;
}

} // namespace

VextoCMD::VextoCMD(EventManager *eventManager, DataStore *dataStore, QObject *parent)
    : QObject(parent)
    , m_eventManager(eventManager)
    , m_dataStore(dataStore)
    , m_log(Logger::tag(Logger::instance(), QLatin1String(WriterTags::VextoCmd)))
{
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &VextoCMD::onTimeOut);

    // Registers under a fresh random id; if the bus refuses, the object is still built but never
    // receives a command.
    EventObject *endPoint = m_eventManager->registerObject(QUuid::createUuid(), Cmd::BusName, QString(), this);
    if (!endPoint) {
        m_log.error(QStringLiteral("Failed to register VEXTO_CMD on the event bus"));
        return;
    }
    connect(endPoint, &EventObject::events, this, &VextoCMD::onEventManagerEvents);
}

QMessageBox *VextoCMD::countdownBox()
{
    // Built once and reused, so a second command updates the open box instead of opening another.
    if (m_box)
        return m_box.get();
    m_box = std::make_unique<QMessageBox>();
    m_box->setIcon(QMessageBox::Warning);
    m_box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    connect(m_box.get(), &QMessageBox::buttonClicked, this, &VextoCMD::onButtonClicked);
    // The window's close button, Alt+F4 or the window manager close the box without a button.
    connect(m_box.get(), &QDialog::finished, this, &VextoCMD::onBoxClosed);
    return m_box.get();
}

void VextoCMD::onProvisioningStatus(int state)
{
    // Only a successful or aborted provisioning re-reads the switch; until then m_enabled stays
    // false.
    if (state != Provisioning::Successful && state != Provisioning::Aborted)
        return;
    // QVariant reads the text "false" that the settings file gives back as false.
    m_enabled = m_dataStore->getData(SettingsKeys::GeneralSettingGroup, SettingsKeys::EnableVextoCommandKey).toBool();
}

void VextoCMD::onEventManagerEvents(QString eventClass, QString eventName, QUuid, QVariantMap info)
{
    if (!m_enabled) {
        m_log.warn(QStringLiteral("Vexto command received and ignored, command execution is disabled, Event name %1")
                .arg(eventName));
        return;
    }
    if (eventClass != Cmd::EventClass)
        return;
    const QString message = info.value(Cmd::Message).toString();
    const QString timestamp = info.value(Cmd::Timestamp).toString();
    const QString senderId = info.value(Cmd::SenderId).toString();
    const QString senderName = info.value(Cmd::SenderName).toString();

    if (!senderAllowed(senderId)) {
        m_log.warn(QStringLiteral("Vexto command refused, sender is not allowed, Event name %1 , Sender ID "
                                             ": %2 , Sender Name : %3 ")
                                  .arg(eventName, senderId, senderName));
        return;
    }
    if (!fresh(timestamp)) {
        m_log.warn(QStringLiteral("Execution timeout expired or invalid timestamp %1 , Sender ID : %2 , "
                                             "Sender Name : %3 ")
                                  .arg(timestamp, senderId, senderName));
        return;
    }
    // Runs after the sender and age checks, so refused commands are never recorded, while unknown
    // command names that pass are.
    if (repeated(eventName, info)) {
        m_log.warn(QStringLiteral("Vexto command refused, the same command was already received, Event "
                                             "name %1 , Sender ID : %2 , Sender Name : %3 ")
                                  .arg(eventName, senderId, senderName));
        return;
    }

    if (eventName == Cmd::Exit) {
        m_log.info(QStringLiteral("Received Exit command from server, Sender ID : %2 , Sender Name : %3 ")
                                  .arg(senderId, senderName));
        startCountdown(QStringLiteral("Vexto application will be exiting in %1 secs."), 0);
    } else if (eventName == Cmd::Restart) {
        m_log.info(QStringLiteral("Sending RESTART request to Vexto UI, Sender ID : %2 , Sender Name : %3 ")
                                  .arg(senderId, senderName));
        startCountdown(QStringLiteral("Vexto application will be restarting in %1 secs."), AppIdentity::RestartCode);
    } else if (eventName == Cmd::Notify) {
        if (!message.isEmpty())
            emit pushNotification(message, true);
    } else if (eventName == Cmd::Alert) {
        if (!message.isEmpty())
            emit pushNotification(message, false);
    } else {
        m_log.warn(QStringLiteral("Unknown vexto command is received, Event name %1").arg(eventName));
    }
}

bool VextoCMD::senderAllowed(const QString &senderId) const
{
    const QVariant senders = m_dataStore->getData(SettingsKeys::GeneralSettingGroup, SettingsKeys::VextoCommandSendersKey);
    // A setting never written lets every sender through; once written, only listed ids pass, so an
    // empty list refuses all.
    return !senders.isValid() || senderList(senders).contains(senderId);
}

bool VextoCMD::fresh(const QString &timestamp) const
{
    // Every character must be a digit as well, so a sign or other text fails even where the number
    // would convert.
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    bool ok = false;
    const qint64 sent = timestamp.toLongLong(&ok);
    if (!ok || !digits.match(timestamp).hasMatch())
        return false;
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    // Senders that count in milliseconds give 13 digits.
    if (timestamp.size() == MillisecondDigits)
        return qAbs(nowMs - sent) < WindowSeconds * 1000;
    // Any length but 13 counts as seconds: now is cut to whole seconds and the gap must be under
    // 60 either way. A 13-digit value must instead lie within 60000 ms of now.
    return qAbs(nowMs / 1000 - sent) < WindowSeconds;
}

bool VextoCMD::repeated(const QString &eventName, const QVariantMap &info)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Outside the window a replay is stale anyway; a window on each side of now.
    for (auto it = m_recent.begin(); it != m_recent.end();) {
        // Pruning runs on every call, so the table holds only commands that arrived within the
        // last 120 seconds.
        if (it.value().secsTo(now) >= 2 * WindowSeconds)
            it = m_recent.erase(it);
        else
            ++it;
    }
    // Name, timestamp, sender and message are joined with the unit-separator character, which
    // plain text does not hold. A resend with a new timestamp is therefore a new key.
    const QString key = QStringList{eventName, info.value(Cmd::Timestamp).toString(),
                                    info.value(Cmd::SenderId).toString(), info.value(Cmd::Message).toString()}
                            .join(QChar(0x1f));
    if (m_recent.contains(key))
        return true;
    m_recent.insert(key, now);
    return false;
}

void VextoCMD::startCountdown(const QString &text, int exitCode)
{
    // A second exit or restart while the box is open replaces the text and exit code and starts
    // the count again from ten.
    m_countdownText = text;
    m_exitCode = exitCode;
    m_countdown = CountdownSeconds;
    m_timer.start();
    QMessageBox *box = countdownBox();
    box->setText(m_countdownText.arg(m_countdown));
    // Not exec(): the one box stays open while further commands and the countdown go on.
    if (!box->isVisible())
        box->open();
}

void VextoCMD::onButtonClicked(QAbstractButton *button)
{
    // The timer stops first, so onBoxClosed, if closing finishes the dialog, finds it inactive and
    // logs no second cancel.
    m_timer.stop();
    m_box->close();
    if (m_box->standardButton(button) == QMessageBox::Ok) {
        m_log.info(QStringLiteral("User accepted the remote command"));
        emit quitRequested(m_exitCode);
        return;
    }
    m_log.info(QStringLiteral("User canceled the remote command"));
}

void VextoCMD::onBoxClosed()
{
    if (!m_timer.isActive())
        return;
    m_timer.stop();
    m_log.info(QStringLiteral("User canceled the remote command"));
}

void VextoCMD::onTimeOut()
{
    // Starting from ten, ticks show 9 through 0, and the eleventh tick, taking the count to -1,
    // closes the box and quits.
    if (--m_countdown >= 0) {
        m_box->setText(m_countdownText.arg(m_countdown));
        return;
    }
    m_timer.stop();
    m_box->close();
    emit quitRequested(m_exitCode);
}
