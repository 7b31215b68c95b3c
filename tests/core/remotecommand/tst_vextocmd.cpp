/*
 * Exercises VextoCMD by sending events over an EventManager bus to the id registered under
 * Cmd::BusName, then checking the pushNotification and quitRequested spies, the countdown message
 * box and the log lines written since init. Each test gets a fresh handler from init, with the
 * enable setting on, no sender list and a provisioning status of 0 so that the setting is taken
 * in. The log offset is taken last in init, so newLogLines and logged see only the current test's
 * lines. The cases cover when the enable setting is read, the timestamp window in seconds and
 * milliseconds, repeat refusal, the sender list, notice arguments, ignored classes and names, and
 * the exit and restart countdown.
 */
#include "datastore.h"
#include "eventmanager.h"
#include "logfile.h"
#include "logging/logger.h"
#include "protocol/appidentity.h"
#include "protocol/remotecommandwords.h"
#include "protocol/settingskeys.h"
#include "remotecommand/vextocmd.h"
#include "testmain.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QSignalSpy>

namespace Cmd = VextoCmdProtocol;

namespace {

// Default sender id; the expected log texts below spell "1001" out literally, so changing it
// breaks those matches.
const QString Sender = QStringLiteral("1001");

// Whole Unix seconds shifted by offset, as decimal text; integer division truncates, e.g. 5000999
// ms with offset -59 gives 5000 - 59 = "4941".
QString secondsFromNow(qint64 offset)
{
    return QString::number(QDateTime::currentMSecsSinceEpoch() / 1000 + offset);
}

// The same in milliseconds, with no truncation: 5000999 ms with offset -59000 gives "4941999".
QString millisecondsFromNow(qint64 offset)
{
    return QString::number(QDateTime::currentMSecsSinceEpoch() + offset);
}

// Right after a second has begun, so that a test's timestamp and the check fall in the same second.
void waitForFreshSecond()
{
    // Polls every 10 ms until at most 200 ms of the current second have passed. secondsFromNow
    // drops the fraction, so a timestamp taken late in a second can already look almost a second
    // older when it is checked, which would push the 59 s rows over the 60 s limit.
    while (QDateTime::currentMSecsSinceEpoch() % 1000 > 200)
        QTest::qSleep(10);
}

// Writes into the general settings group under the writer name "tst_vextocmd", which is how the
// handler sees its enable flag and sender list.
void writeGeneral(const QString &key, const QVariant &value)
{
    DataStore::current()->writeInfo(SettingsKeys::GeneralSettingGroup, key, value, QStringLiteral("tst_vextocmd"));
}

} // namespace

class TestVextoCmd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void commandsNeedTheSettingAtProvisioning();
    void freshnessWindow_data();
    void freshnessWindow();
    void repeatIsRefused();
    void onlyListedSendersAreObeyed_data();
    void onlyListedSendersAreObeyed();
    void notices_data();
    void notices();
    void otherClassesAndNames();
    void countdownAnswered_data();
    void countdownAnswered();
    void closingTheBoxCancels_data();
    void closingTheBoxCancels();
    void countdownRunsOut();
    void secondCommandRestartsTheOneBox();

private:
    // Defaults send from Sender with the command event class; tests override sender or class to
    // reach the refusal paths.
    void send(const QString &name, const QString &timestamp, const QString &message = QString(),
              const QString &sender = Sender, const QString &eventClass = Cmd::EventClass);
    void sendNow(const QString &name, const QString &message = QString()) { send(name, secondsFromNow(0), message); }
    // Reads the whole log file and drops the lines that existed when init finished.
    QStringList newLogLines() const { return LogFile::lines(Logger::instance()->logFilePath()).mid(m_logStart); }
    bool logged(const QString &level, const QString &text) const;

    // One bus for the whole run; each handler built in init attaches to it.
    EventManager m_bus;
    // Rebuilt in init and destroyed in cleanup, so no state about commands already seen carries
    // between tests.
    std::unique_ptr<VextoCMD> m_command;
    std::unique_ptr<QSignalSpy> m_notices;
    std::unique_ptr<QSignalSpy> m_quits;
    // Log line count at the end of init, the start of what newLogLines returns.
    int m_logStart = 0;
};

void TestVextoCmd::initTestCase()
{
    QCoreApplication::setOrganizationName(QLatin1String(AppIdentity::Organization));
    QCoreApplication::setApplicationName(QLatin1String(AppIdentity::Application));
    Logger::instance()->setLogLevel(LogLevel::Trace);
    DataStore::instance(QLatin1String(AppIdentity::Organization), QLatin1String(AppIdentity::Application), qApp);
}

void TestVextoCmd::init()
{
    // A new handler per test: each starts with nothing seen.
    m_command = std::make_unique<VextoCMD>(&m_bus, DataStore::current());
    // The spies are created before anything is sent, so every emission of the test is recorded.
    m_notices = std::make_unique<QSignalSpy>(m_command.get(), &VextoCMD::pushNotification);
    m_quits = std::make_unique<QSignalSpy>(m_command.get(), &VextoCMD::quitRequested);
    writeGeneral(SettingsKeys::EnableVextoCommandKey, true);
    writeGeneral(SettingsKeys::VextoCommandSendersKey, QVariant());
    // Status 0 makes the handler take in the enable setting just written;
    // commandsNeedTheSettingAtProvisioning shows that 3 does too while 1 changes nothing.
    m_command->onProvisioningStatus(0);
    // Taken after provisioning, so any lines logged by init itself are not counted as the test's.
    m_logStart = LogFile::lines(Logger::instance()->logFilePath()).size();
}

void TestVextoCmd::cleanup()
{
    // The spies are dropped before the handler whose signals they watch.
    m_notices.reset();
    m_quits.reset();
    m_command.reset();
}

void TestVextoCmd::send(const QString &name, const QString &timestamp, const QString &message, const QString &sender,
                        const QString &eventClass)
{
    // Timestamp and sender id are always present; the sender name is fixed at "Admin", which the
    // expected log texts include.
    QVariantMap info{{Cmd::Timestamp, timestamp}, {Cmd::SenderId, sender}, {Cmd::SenderName, QStringLiteral("Admin")}};
    // A null message leaves the key out, while an empty one is sent as an empty value;
    // notices_data uses both.
    if (!message.isNull())
        info.insert(Cmd::Message, message);
    // A QVERIFY failing here ends only this helper; the failure is recorded and the calling test
    // goes on.
    QVERIFY(m_bus.sendEvent(m_bus.registeredNames().value(Cmd::BusName), QUuid::createUuid(), eventClass, name, info));
}

bool TestVextoCmd::logged(const QString &level, const QString &text) const
{
    const QStringList lines = newLogLines();
    for (const QString &line : lines) {
        // A line matches when it starts with the level and its message column, after the writer
        // name padded as shown, begins with the text.
        if (line.startsWith(level) && line.contains(QStringLiteral("| VextoCMD_Class            | ") + text))
            return true;
    }
    return false;
}

void TestVextoCmd::commandsNeedTheSettingAtProvisioning()
{
    // Written as the string "false"; the check right after shows the handler has not read it yet,
    // as it only reads the setting on a provisioning report.
    writeGeneral(SettingsKeys::EnableVextoCommandKey, QStringLiteral("false"));
    sendNow(Cmd::Notify, QStringLiteral("still on"));
    QCOMPARE(m_notices->size(), 1);

    // As the settings file gives it back after a restart.
    m_command->onProvisioningStatus(3);
    sendNow(Cmd::Alert, QStringLiteral("off"));
    QCOMPARE(m_notices->size(), 1);
    QVERIFY(logged(QStringLiteral(" Warn "),
                   QStringLiteral("Vexto command received and ignored, command execution is disabled, Event name ALERT")));

    writeGeneral(SettingsKeys::EnableVextoCommandKey, QStringLiteral("true"));
    // Status 1 is a progress report: the "true" just written is not taken in and commands stay
    // ignored until status 0.
    m_command->onProvisioningStatus(1);
    sendNow(Cmd::Alert, QStringLiteral("progress reports change nothing"));
    QCOMPARE(m_notices->size(), 1);
    m_command->onProvisioningStatus(0);
    sendNow(Cmd::Alert, QStringLiteral("on again"));
    QCOMPARE(m_notices->size(), 2);
}

void TestVextoCmd::freshnessWindow_data()
{
    // milliseconds chooses the timestamp unit, offset is added to now in that unit, and obeyed
    // says whether a notice is expected.
    QTest::addColumn<bool>("milliseconds");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<bool>("obeyed");
    // In seconds the limit is the same 60 s in both directions: 59 s old or ahead is obeyed, 60 s
    // is refused.
    QTest::newRow("59 s old") << false << qint64(-59) << true;
    QTest::newRow("60 s old") << false << qint64(-60) << false;
    QTest::newRow("59 s ahead") << false << qint64(59) << true;
    QTest::newRow("60 s ahead") << false << qint64(60) << false;
    QTest::newRow("a day ahead") << false << qint64(86400) << false;
    // The millisecond rows stay a whole second from the limit, 59000 against 61000, so elapsed
    // milliseconds cannot move a row across it.
    QTest::newRow("now in ms") << true << qint64(0) << true;
    QTest::newRow("59 s old in ms") << true << qint64(-59000) << true;
    QTest::newRow("61 s old in ms") << true << qint64(-61000) << false;
    QTest::newRow("59 s ahead in ms") << true << qint64(59000) << true;
    QTest::newRow("61 s ahead in ms") << true << qint64(61000) << false;
}

void TestVextoCmd::freshnessWindow()
{
    QFETCH(bool, milliseconds);
    QFETCH(qint64, offset);
    QFETCH(bool, obeyed);
    waitForFreshSecond();
    const QString timestamp = milliseconds ? millisecondsFromNow(offset) : secondsFromNow(offset);
    send(Cmd::Notify, timestamp, QStringLiteral("hello"));
    // A refused command emits nothing and logs its raw timestamp text together with the sender id;
    // an obeyed one logs no such warning.
    QCOMPARE(m_notices->size(), obeyed ? 1 : 0);
    QCOMPARE(logged(QStringLiteral(" Warn "), QStringLiteral("Execution timeout expired or invalid timestamp %1 , "
                                                             "Sender ID : 1001 ")
                                                  .arg(timestamp)),
             !obeyed);
}

void TestVextoCmd::repeatIsRefused()
{
    // One timestamp for both sends, so the second is an exact repeat of name, message, time and
    // sender.
    const QString timestamp = secondsFromNow(0);
    send(Cmd::Notify, timestamp, QStringLiteral("once"));
    send(Cmd::Notify, timestamp, QStringLiteral("once"));
    QCOMPARE(m_notices->size(), 1);
    QVERIFY(logged(QStringLiteral(" Warn "), QStringLiteral("Vexto command refused, the same command was already "
                                                            "received, Event name NOTIFY , Sender ID : 1001 ")));

    // Another command, message or time is another command.
    send(Cmd::Alert, timestamp, QStringLiteral("once"));
    send(Cmd::Notify, timestamp, QStringLiteral("twice"));
    send(Cmd::Notify, secondsFromNow(-1), QStringLiteral("once"));
    QCOMPARE(m_notices->size(), 4);
    // Text, null, negative and fractional timestamps are each refused with the timestamp warning;
    // the null string prints as nothing in %1.
    for (const QString &text : {QStringLiteral("bad"), QString(), QStringLiteral("-5"), QStringLiteral("12.5")}) {
        send(Cmd::Notify, text, QStringLiteral("invalid"));
        QVERIFY(logged(QStringLiteral(" Warn "),
                       QStringLiteral("Execution timeout expired or invalid timestamp %1 , Sender ID").arg(text)));
    }
    QCOMPARE(m_notices->size(), 4);
}

void TestVextoCmd::onlyListedSendersAreObeyed_data()
{
    // senders is written as the sender-list setting, sender is the id that sends, and obeyed says
    // whether the countdown box appears.
    QTest::addColumn<QVariant>("senders");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("obeyed");
    // With no list anyone is obeyed; an empty JSON array or text that is not a JSON array refuses
    // every sender, and a QVariantList of ids is accepted like JSON text.
    QTest::newRow("no list") << QVariant() << QStringLiteral("2002") << true;
    QTest::newRow("listed") << QVariant(QStringLiteral(R"(["1001","2002"])")) << QStringLiteral("2002") << true;
    QTest::newRow("not listed") << QVariant(QStringLiteral(R"(["1001"])")) << QStringLiteral("2002") << false;
    QTest::newRow("empty list") << QVariant(QStringLiteral("[]")) << QStringLiteral("1001") << false;
    QTest::newRow("malformed list") << QVariant(QStringLiteral("1001")) << QStringLiteral("1001") << false;
    QTest::newRow("list of values") << QVariant(QVariantList{QStringLiteral("1001")}) << QStringLiteral("1001") << true;
}

void TestVextoCmd::onlyListedSendersAreObeyed()
{
    QFETCH(QVariant, senders);
    QFETCH(QString, sender);
    QFETCH(bool, obeyed);
    writeGeneral(SettingsKeys::VextoCommandSendersKey, senders);
    // Exit is used because an obeyed exit shows the countdown box, which makes visibility the test
    // of obedience.
    send(Cmd::Exit, secondsFromNow(0), QString(), sender);
    QCOMPARE(m_command->countdownBox()->isVisible(), obeyed);
    QCOMPARE(logged(QStringLiteral(" Warn "), QStringLiteral("Vexto command refused, sender is not allowed, Event "
                                                             "name EXIT , Sender ID : %1 , Sender Name : Admin ")
                                                  .arg(sender)),
             !obeyed);
    // Cancel closes a shown box so no quit is requested; with no box shown the click has nothing
    // to stop.
    m_command->countdownBox()->button(QMessageBox::Cancel)->click();
}

void TestVextoCmd::notices_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QList<QVariant>>("expected");
    // The expected arguments of the first pushNotification: the message text, then true for Notify
    // and false for Alert.
    QTest::newRow("notify keeps") << Cmd::Notify << QStringLiteral("Meeting at 3")
                                  << QList<QVariant>{QStringLiteral("Meeting at 3"), true};
    QTest::newRow("alert only shows") << Cmd::Alert << QStringLiteral("Queue full")
                                      << QList<QVariant>{QStringLiteral("Queue full"), false};
    // A null message, with the key left out, and an empty one emit nothing and log nothing.
    QTest::newRow("empty notify") << Cmd::Notify << QString() << QList<QVariant>();
    QTest::newRow("empty alert") << Cmd::Alert << QStringLiteral("") << QList<QVariant>();
}

void TestVextoCmd::notices()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    QFETCH(QList<QVariant>, expected);
    sendNow(name, message);
    // first() is the argument list of the first emission; with no emission an empty list is
    // compared.
    QCOMPARE(m_notices->isEmpty() ? QList<QVariant>() : m_notices->first(), expected);
    if (expected.isEmpty())
        QVERIFY(newLogLines().isEmpty());
}

void TestVextoCmd::otherClassesAndNames()
{
    // An event class other than Cmd::EventClass is passed over silently: no notice and not a
    // single log line.
    send(Cmd::Notify, secondsFromNow(0), QStringLiteral("x"), Sender, QStringLiteral("CALL"));
    QCOMPARE(m_notices->size(), 0);
    QVERIFY(newLogLines().isEmpty());
    // Names are matched by case: lowercase "exit" is logged as unknown and shows no countdown.
    sendNow(QStringLiteral("exit"));
    QVERIFY(logged(QStringLiteral(" Warn "), QStringLiteral("Unknown vexto command is received, Event name exit")));
    QVERIFY(!m_command->countdownBox()->isVisible());
}

void TestVextoCmd::countdownAnswered_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("quits");
    QTest::addColumn<QString>("logLine");
    // The countdown text starts at 10 seconds for both commands.
    const QString exiting = QStringLiteral("Vexto application will be exiting in 10 secs.");
    const QString restarting = QStringLiteral("Vexto application will be restarting in 10 secs.");
    // Accepting an exit requests a quit with code 0, accepting a restart requests one with 201,
    // and cancelling requests none.
    QTest::newRow("exit accepted") << Cmd::Exit << int(QMessageBox::Ok) << exiting << QList<int>{0}
                                   << QStringLiteral("User accepted the remote command");
    QTest::newRow("restart accepted") << Cmd::Restart << int(QMessageBox::Ok) << restarting << QList<int>{201}
                                      << QStringLiteral("User accepted the remote command");
    QTest::newRow("exit cancelled") << Cmd::Exit << int(QMessageBox::Cancel) << exiting << QList<int>()
                                    << QStringLiteral("User canceled the remote command");
}

void TestVextoCmd::countdownAnswered()
{
    QFETCH(QString, name);
    QFETCH(int, answer);
    QFETCH(QString, text);
    QFETCH(QList<int>, quits);
    QFETCH(QString, logLine);
    // 20 ms per step, so ten steps take about 200 ms, well inside the later waits.
    m_command->setTickInterval(20);
    sendNow(name);
    QMessageBox *box = m_command->countdownBox();
    QVERIFY(box->isVisible());
    QCOMPARE(box->text(), text);
    QCOMPARE(box->icon(), QMessageBox::Warning);
    // The first Info line differs: an exit logs its receipt, a restart logs that it is sent on to
    // the UI.
    QVERIFY(logged(QStringLiteral(" Info "), name == Cmd::Exit ? QStringLiteral("Received Exit command from server, "
                                                                               "Sender ID : 1001 , Sender Name : Admin ")
                                                               : QStringLiteral("Sending RESTART request to Vexto UI, "
                                                                                "Sender ID : 1001 , Sender Name : Admin ")));
    // The data column holds the button as an int, cast back here to pick it from the box.
    box->button(static_cast<QMessageBox::StandardButton>(answer))->click();
    QVERIFY(!box->isVisible());
    QVERIFY(logged(QStringLiteral(" Info "), logLine));
    // Collects the first argument of each quitRequested emission, so that both the codes and their
    // count are compared.
    QList<int> codes;
    for (const QList<QVariant> &quit : qAsConst(*m_quits))
        codes.append(quit.at(0).toInt());
    QCOMPARE(codes, quits);
    // The countdown stopped with the answer.
    QTest::qWait(300);
    QCOMPARE(m_quits->size(), quits.size());
}

void TestVextoCmd::closingTheBoxCancels_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("window closed") << false;
    QTest::newRow("Esc") << true;
}

void TestVextoCmd::closingTheBoxCancels()
{
    QFETCH(bool, byKey);
    m_command->setTickInterval(20);
    sendNow(Cmd::Restart);
    QMessageBox *box = m_command->countdownBox();
    QVERIFY(box->isVisible());
    // Esc and closing the window both count as a cancel.
    if (byKey)
        QTest::keyClick(box, Qt::Key_Escape);
    else
        box->close();
    QVERIFY(!box->isVisible());
    QVERIFY(logged(QStringLiteral(" Info "), QStringLiteral("User canceled the remote command")));
    // Longer than the whole countdown.
    QTest::qWait(400);
    QVERIFY(m_quits->isEmpty());
}

void TestVextoCmd::countdownRunsOut()
{
    m_command->setTickInterval(20);
    // Fetched before anything is sent: the handler keeps one box, and the same box then shows the
    // countdown.
    QMessageBox *box = m_command->countdownBox();
    QStringList shown;
    QTimer watch;
    // Every 2 ms, records the box text when it differs from the last entry, giving the run of
    // texts the countdown showed.
    connect(&watch, &QTimer::timeout, this, [&] {
        if (shown.isEmpty() || shown.last() != box->text())
            shown.append(box->text());
    });
    watch.start(2);
    sendNow(Cmd::Restart);
    // Left unanswered, the restart runs its countdown out and requests one quit with code 201.
    QTRY_COMPARE(m_quits->size(), 1);
    QCOMPARE(m_quits->first().at(0).toInt(), 201);
    QVERIFY(!box->isVisible());
    // The countdown text starts at 10 and ends at 0 seconds.
    QCOMPARE(shown.first(), QStringLiteral("Vexto application will be restarting in 10 secs."));
    QCOMPARE(shown.last(), QStringLiteral("Vexto application will be restarting in 0 secs."));
    // Once the countdown has ended, no further quit follows.
    QTest::qWait(100);
    QCOMPARE(m_quits->size(), 1);
}

void TestVextoCmd::secondCommandRestartsTheOneBox()
{
    // 200 ms per step makes the countdown about 2 s, long enough to interrupt it part way through.
    m_command->setTickInterval(200);
    sendNow(Cmd::Exit);
    QMessageBox *box = m_command->countdownBox();
    // Any second of the exit's countdown but its first; a loaded machine may skip some.
    QTRY_VERIFY(box->text().startsWith(QStringLiteral("Vexto application will be exiting in "))
                && box->text() != QStringLiteral("Vexto application will be exiting in 10 secs."));
    // A restart during the exit countdown sets the text back to 10 seconds, now for restarting.
    send(Cmd::Restart, secondsFromNow(-1));
    QCOMPARE(box->text(), QStringLiteral("Vexto application will be restarting in 10 secs."));
    // Counts visible top-level message boxes: the second command reuses the one box and opens no
    // other.
    int boxes = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        boxes += qobject_cast<QMessageBox *>(widget) && widget->isVisible() ? 1 : 0;
    QCOMPARE(boxes, 1);
    // The only quit is the restart's code 201; the exit's countdown does not finish on its own.
    QTRY_COMPARE(m_quits->size(), 1);
    QCOMPARE(m_quits->first().at(0).toInt(), 201);
}

VEXTO_TEST_MAIN(TestVextoCmd)
#include "tst_vextocmd.moc"
