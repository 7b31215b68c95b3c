/*
 * Tests the softphone Phone controller by driving it through a FakeSipEngine and a per-test
 * DataStore. Each test reads the phone's reactions back from three places: the fields and
 * operation strings the fake engine records, the JSON the phone stores, and QSignalSpy records of
 * notices, account status and log lines. Settings and account lists are written to the store under
 * a writer tag, and engine reports are simulated by emitting the fake engine's signals directly.
 * init() builds a fresh store name, engine, phone and spies for every test. cleanup() first
 * asserts that no log line carries the password marker, then tears down the objects in reverse
 * order of creation.
 */
#include "datastore.h"
#include "fakesipengine.h"
#include "phone.h"
#include "phonewords.h"
#include "testhome.h"
#include "testmain.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace softphone;

namespace {

// Organisation name passed to DataStore for every store opened in this suite.
const QString Org = QStringLiteral("Vexto Tests");
const QString Call = QLatin1String(PhoneWords::GroupCall);
// Writer tag for provisioning. The tests show the phone reacts to account-list writes carrying
// this tag and ignores those tagged as its own or as the account page's.
const QString Provisioning = QLatin1String(PhoneWords::WriterProvisioning);
// Writer tag of the settings page; writes carrying it trigger the debounced restart and the live
// setting changes checked below.
const QString SettingsPage = QStringLiteral("callSetting_qml");
const QString AccountPage = QStringLiteral("callAccount_qml");
// Used as every password in the suite. cleanup() fails any test that logs it, and
// storedAccountFormAndPasswords also fails if any file under the test home contains it.
const QString Marker = QStringLiteral("Pw-marker-7fd1c0");

QString accountList(const QList<int> &priorities)
{
    QJsonArray array;
    for (int i = 0; i < priorities.size(); ++i) {
        array.append(QJsonObject{{"name", QStringLiteral("Line %1").arg(i)},
                                 {"display_name", QStringLiteral("Agent %1").arg(i)},
                                 {"domain", "vexto.test"},
                                 {"user_id", QStringLiteral("agent%1").arg(i)},
                                 {"password", Marker},
                                 {"priority", priorities.at(i)},
                                 {"proxy", i == 0 ? "127.0.0.1:5060" : ""},
                                 {"topology", i == 0 ? "STUN" : "none"}});
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

} // namespace

// Each private slot is one Qt Test case; a slot ending in _data supplies the rows for the slot of
// the same name.
class TestPhone : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void settingsReachEngineAtStart_data();
    void settingsReachEngineAtStart();
    void echoCancellationStoredOrProvisioned_data();
    void echoCancellationStoredOrProvisioned();
    void changedSettingsRestartOncePerBurst();
    void restartWaitsForTheLastCall();
    void editedAccountWaitsForTheLastCall();
    void ownWritesAndOtherWritersOfTheAccountListAreIgnored();
    void startReports_data();
    void startReports();
    void restartRegistersEveryAccountAgain();
    void defaultAccountRule_data();
    void defaultAccountRule();
    void defaultFollowsDeletesAndManualChoice();
    void failingDefaultSwitchesOrIsReported();
    void voicemailNoticeOnRisingCount();
    void storedAccountFormAndPasswords();
    void dialRules_data();
    void dialRules();
    void dialNeedsDefaultAccountAndChoosesReference();
    void devicesByExactName();
    void codecLists_data();
    void codecLists();
    void callOperationsReachEngine();
    void transferWaitsForTheResume_data();
    void transferWaitsForTheResume();
    void remoteCommandsOnlyFromOwnDomain_data();
    void remoteCommandsOnlyFromOwnDomain();
    void colleaguesMessagesOnlyThroughTheRegistrar_data();
    void colleaguesMessagesOnlyThroughTheRegistrar();

private:
    // Loads settings and starts the stack, then settles so that the phone's first reports are in
    // before any check.
    void startPhone();
    // Loads accounts with these priorities, starts, and reports each in `registered` registered.
    void registerAccounts(const QList<int> &priorities, const QList<int> &registered);
    // Parses the account list the phone stored back into the store.
    QJsonArray storedAccounts();

    // Shared store instance, reopened under a new name for every test so that no test sees
    // another's values; its parent is qApp, so the test class does not delete it.
    DataStore *m_store = nullptr;
    // Owned by the test; the phone only holds a raw pointer to it, so it must outlive m_phone.
    std::unique_ptr<FakeSipEngine> m_engine;
    std::unique_ptr<Phone> m_phone;
    // Spies on pushNotification, accountStatus and logMessage; for logMessage, argument 0 is the
    // level and argument 2 is the text.
    std::unique_ptr<QSignalSpy> m_notices;
    std::unique_ptr<QSignalSpy> m_status;
    std::unique_ptr<QSignalSpy> m_logs;
    // Counter giving every test its own store name: phone-1, phone-2 and so on, after the phone-0
    // instance made once.
    int m_run = 0;
};

void TestPhone::initTestCase()
{
    // Creates the shared store once; init() only reopens it.
    m_store = DataStore::instance(Org, QStringLiteral("phone-0"), qApp);
}

void TestPhone::init()
{
    // The pre-increment means the first test uses phone-1, never the phone-0 name used at
    // creation.
    m_store->reopen(Org, QStringLiteral("phone-%1").arg(++m_run), qApp);
    m_engine = std::make_unique<FakeSipEngine>();
    // The phone has no Qt parent, so its lifetime is governed only by the unique_ptr.
    m_phone = std::make_unique<Phone>(m_engine.get(), nullptr);
    // The spies exist before setDataStore, so anything the phone emits while attaching the store
    // is recorded.
    m_notices = std::make_unique<QSignalSpy>(m_phone.get(), &Phone::pushNotification);
    m_status = std::make_unique<QSignalSpy>(m_phone.get(), &Phone::accountStatus);
    m_logs = std::make_unique<QSignalSpy>(m_phone.get(), &Phone::logMessage);
    m_phone->setDataStore(m_store);
}

void TestPhone::cleanup()
{
    // Every test fails here if any log text, at argument 2, contains the password marker; the
    // failing line is printed.
    for (const QList<QVariant> &line : qAsConst(*m_logs))
        QVERIFY2(!line.at(2).toString().contains(Marker), qPrintable(line.at(2).toString()));
    // Spies go first because they watch the phone. The phone is reset before the engine because it
    // holds a raw pointer to it.
    m_logs.reset();
    m_status.reset();
    m_notices.reset();
    m_phone.reset();
    m_engine.reset();
}

void TestPhone::startPhone()
{
    // loadSettings runs before initializePhone so the engine is started with the stored values;
    // the tests expect exactly one start from this pair.
    m_phone->loadSettings();
    m_phone->initializePhone();
    settle();
}

void TestPhone::registerAccounts(const QList<int> &priorities, const QList<int> &registered)
{
    // Written with the provisioning tag, because account-list writes from the account page or from
    // the phone itself are ignored.
    m_store->writeInfo(Call, QStringLiteral("sip_account"), accountList(priorities), Provisioning);
    startPhone();
    // Reports success for the given indexes in the order given; the default-account rows depend on
    // that order, e.g. {1, 0} reports index 1 first.
    for (int index : registered)
        emit m_engine->registrationStateChanged(m_phone->accounts().at(index).accountId, true, QStringLiteral("OK"));
    settle();
}

QJsonArray TestPhone::storedAccounts()
{
    // An empty or non-JSON value gives an empty array, because QJsonDocument::fromJson returns a
    // null document.
    return QJsonDocument::fromJson(m_store->getData(Call, QStringLiteral("sip_account")).toString().toUtf8()).array();
}

void TestPhone::settingsReachEngineAtStart_data()
{
    // An empty key means nothing is written before the start. engineField selects an entry of the
    // map built in the test, and expected is compared with it as text.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("engineField");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("defaults") << QString() << QVariant() << "port" << QVariant(5070);
    // The transport is matched case-sensitively: "TCP" gives 1, "TLS" gives 2, and lower-case
    // "tcp" falls back to 0.
    QTest::newRow("transport TCP") << "transport" << QVariant("TCP") << "transport" << QVariant(1);
    QTest::newRow("transport TLS") << "transport" << QVariant("TLS") << "transport" << QVariant(2);
    QTest::newRow("transport lower case") << "transport" << QVariant("tcp") << "transport" << QVariant(0);
    QTest::newRow("port as text") << "sip_port" << QVariant("5099") << "port" << QVariant(5099);
    // Only the exact text "Disabled" turns SRTP off; any other text, empty included, gives mode 1.
    QTest::newRow("srtp off") << "srtp" << QVariant("Disabled") << "srtp" << QVariant(0);
    QTest::newRow("srtp any text") << "srtp" << QVariant("SDES") << "srtp" << QVariant(1);
    QTest::newRow("srtp empty text") << "srtp" << QVariant("") << "srtp" << QVariant(1);
    QTest::newRow("stun") << "stun_server" << QVariant("127.0.0.1:3478") << "stun" << QVariant("127.0.0.1:3478");
    QTest::newRow("header forwarding") << "forwardCustSipHead_checked" << QVariant(false) << "carry" << QVariant(false);
    QTest::newRow("echo cancellation") << "enableEchoCancellation_checked" << QVariant(true) << "echo"
                                       << QVariant(true);
    QTest::newRow("CA file as a path") << "tlsCaFile_text" << QVariant("/tmp/ca dir/ca.pem") << "ca"
                                       << QVariant("/tmp/ca dir/ca.pem");
    // A file URL is turned into a local path, with %20 decoded to a space.
    QTest::newRow("CA file as a file URL") << "tlsCaFile_text" << QVariant("file:///tmp/ca%20dir/ca.pem") << "ca"
                                           << QVariant("/tmp/ca dir/ca.pem");
    QTest::newRow("unanswered call limit") << "unanswered_call_timeout" << QVariant(45) << "unanswered" << QVariant(45);
    // The engine's own default.
    QTest::newRow("no unanswered call limit") << QString() << QVariant() << "unanswered" << QVariant(0);
}

void TestPhone::settingsReachEngineAtStart()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QString, engineField);
    QFETCH(QVariant, expected);
    if (!key.isEmpty())
        m_store->writeInfo(Call, key, value, Provisioning);
    startPhone();
    // The CA file is not a field: it is the first recorded engine operation that starts with "ca
    // ", with those three characters cut off, or empty if there is none.
    const QVariantMap fields{{"port", m_engine->port},
                             {"transport", m_engine->transport},
                             {"srtp", m_engine->srtpMode},
                             {"stun", m_engine->stunServer},
                             {"carry", m_engine->carryCallHeaders},
                             {"echo", m_engine->echoCancellation},
                             {"unanswered", m_engine->unansweredCallLimit},
                             {"ca", m_engine->operations.filter(QRegularExpression("^ca ")).value(0).mid(3)}};
    // Both sides are compared as strings so ints, bools and texts from QVariant compare alike;
    // e.g. the TCP row compares "1" with "1".
    QCOMPARE(fields.value(engineField).toString(), expected.toString());
    // However many settings were written, loading and starting once gives a single start.
    QCOMPARE(m_engine->starts, 1);
    QVERIFY(m_phone->isStackRunning());
}

void TestPhone::echoCancellationStoredOrProvisioned_data()
{
    // Distinguishes a value stored under the phone's own tag from one provisioned after the start.
    QTest::addColumn<bool>("provisioned");
    QTest::newRow("stored by an earlier run") << false;
    QTest::newRow("provisioned with its group") << true;
}

// Read with the rest of its group: at start, and when provisioning writes the
// group as a whole.
void TestPhone::echoCancellationStoredOrProvisioned()
{
    QFETCH(bool, provisioned);
    const QString key = QStringLiteral("enableEchoCancellation_checked");
    // The controller's own tag: only its start-up read takes the value.
    if (!provisioned)
        m_store->writeInfo(Call, key, true, QLatin1String(PhoneWords::WriterPhone));
    startPhone();
    if (provisioned) {
        // The key is written together with another key in one group write, tagged as provisioning,
        // after the phone has started.
        m_store->writeGroupInfo(Call, {{key, true}, {"qos_checked", true}}, Provisioning);
        settle();
    }
    QVERIFY(m_engine->echoCancellation);
}

void TestPhone::changedSettingsRestartOncePerBurst()
{
    startPhone();
    // Cleared so that the later count of "stop" sees only the restart caused by the burst.
    m_engine->operations.clear();
    // Four settings changed in three writes; the checks below expect them all to be taken into a
    // single restart.
    m_store->writeInfo(Call, QStringLiteral("transport"), QStringLiteral("TCP"), SettingsPage);
    m_store->writeInfo(Call, QStringLiteral("sip_port"), 6010, SettingsPage);
    m_store->writeGroupInfo(Call, {{"srtp", "SDES"}, {"stun_server", "127.0.0.1:3478"}}, SettingsPage);
    // Nothing changes until the burst is over.
    QCOMPARE(m_engine->starts, 1);
    // QTRY_COMPARE polls until the deferred restart happens or its timeout runs out.
    QTRY_COMPARE(m_engine->starts, 2);
    // One stop and one further start: the burst caused one restart, not three.
    QCOMPARE(m_engine->operations.count(QStringLiteral("stop")), 1);
    QCOMPARE(m_engine->transport, 1);
    QCOMPARE(m_engine->port, 6010);
    QCOMPARE(m_engine->srtpMode, 1);
    QCOMPARE(m_engine->stunServer, QStringLiteral("127.0.0.1:3478"));

    // The same values again, or a value tagged with the controller's own tag, start nothing.
    m_store->writeInfo(Call, QStringLiteral("sip_port"), 6010, SettingsPage);
    // A changed transport written under the phone's own tag must not restart either.
    m_store->writeInfo(Call, QStringLiteral("transport"), QStringLiteral("TLS"), QLatin1String(PhoneWords::WriterPhone));
    // Waits 700 ms, then checks that neither write caused a start.
    QTest::qWait(700);
    QCOMPARE(m_engine->starts, 2);

    // The settings page's own restart request takes the pending restart with it.
    m_store->writeInfo(Call, QStringLiteral("sip_port"), 6020, SettingsPage);
    // A restart requested directly while a change is pending: the count below shows a single
    // further start, already carrying port 6020.
    m_phone->initializePhone();
    QTest::qWait(700);
    QCOMPARE(m_engine->starts, 3);
    QCOMPARE(m_engine->port, 6020);

    // Files the engine takes at its start: a group re-read with the same file restarts nothing, a new one does.
    m_store->writeGroupInfo(Call, {{"tlsCaFile_text", "/tmp/ca.pem"}}, SettingsPage);
    QTRY_COMPARE(m_engine->starts, 4);
    m_store->writeGroupInfo(Call, {{"tlsCaFile_text", "/tmp/ca.pem"}}, SettingsPage);
    QTest::qWait(700);
    QCOMPARE(m_engine->starts, 4);
}

// A restart ends every call: changed settings wait until no call is left, ringing ones included.
void TestPhone::restartWaitsForTheLastCall()
{
    registerAccounts({1}, {0});
    // The first signal should carry true when a restart starts waiting, and the last one false
    // once it has run.
    QSignalSpy pending(m_phone.get(), &Phone::restartPendingChanged);
    const QUuid answered = QUuid::createUuid();
    const QUuid ringing = QUuid::createUuid();
    // The answered call is announced only by a CONNECTED state and the ringing one only by
    // incomingCall; both must count as live calls.
    emit m_engine->callStateChanged(answered, QvSIP::CONNECTED, "OK", 200);
    emit m_engine->incomingCall(m_phone->accounts().at(0).accountId, ringing, "2002", "Bea", {});
    settle();

    m_store->writeInfo(Call, QStringLiteral("srtp"), QStringLiteral("Enabled"), SettingsPage);
    // Waits for the pending signal; no stop may be sent while calls are left.
    QVERIFY(pending.wait());
    QCOMPARE(pending.first().at(0).toBool(), true);
    QVERIFY(m_phone->isRestartPending());
    QCOMPARE(m_engine->starts, 1);
    QVERIFY(!m_engine->operations.contains(QStringLiteral("stop")));

    // More changes while waiting still make one restart.
    m_store->writeInfo(Call, QStringLiteral("sip_port"), 6030, SettingsPage);
    // The answered call ends, but the ringing one remains, so the restart stays pending even after
    // 700 ms.
    emit m_engine->callStateChanged(answered, QvSIP::DISCONNECTED, "Normal call clearing", 200);
    settle();
    QTest::qWait(700);
    QCOMPARE(m_engine->starts, 1);
    QVERIFY(m_phone->isRestartPending());

    // The last call ends with 487 and the restart runs, carrying both changes made while waiting
    // (SRTP on and port 6030).
    emit m_engine->callStateChanged(ringing, QvSIP::DISCONNECTED, "Request Terminated", 487);
    QTRY_COMPARE(m_engine->starts, 2);
    QCOMPARE(m_engine->srtpMode, 1);
    QCOMPARE(m_engine->port, 6030);
    QVERIFY(!m_phone->isRestartPending());
    QCOMPARE(pending.last().at(0).toBool(), false);
    // Checks that the restart that waited does not run a second time.
    QTest::qWait(700);
    QCOMPARE(m_engine->starts, 2);
}

// Registering an edited account again would end its calls: saved during a
// call, it is stored at once and registers again once the last call has
// ended, and the agent is told so.
void TestPhone::editedAccountWaitsForTheLastCall()
{
    registerAccounts({1}, {0});
    const QUuid before = m_phone->accounts().at(0).accountId;
    const QUuid call = QUuid::createUuid();
    emit m_engine->callStateChanged(call, QvSIP::CONNECTED, "OK", 200);
    settle();
    // Both are cleared so that only effects of the edit made during the call are counted.
    m_engine->operations.clear();
    m_notices->clear();

    // The empty password keeps the stored one (see storedAccountFormAndPasswords); 300 is the new
    // timeout.
    m_phone->updateAccount(0, QStringLiteral("agent8"), QString(), QStringLiteral("vexto.test"), QString(), QString(),
                           QString(), 1, QStringLiteral("Line 8"), 300);
    m_phone->registerAccount(0);
    // During the call nothing reaches the engine, and the account keeps its id, yet the edit is
    // already stored and one notice tells the agent.
    QCOMPARE(m_engine->operations, QStringList());
    QCOMPARE(m_phone->accounts().at(0).accountId, before);
    QCOMPARE(storedAccounts().at(0).toObject().value("user_id").toString(), QStringLiteral("agent8"));
    QCOMPARE(m_notices->size(), 1);
    QVERIFY(m_notices->first().at(0).toString().contains(QStringLiteral("when the last call ends")));

    // Once the call ends, exactly two operations follow: the old registration is dropped, then the
    // edited user registers and the account gets a new id.
    emit m_engine->callStateChanged(call, QvSIP::DISCONNECTED, "Normal call clearing", 200);
    QTRY_COMPARE(m_engine->operations.size(), 2);
    QCOMPARE(m_engine->operations.at(0), QStringLiteral("unregister"));
    QVERIFY(m_engine->operations.at(1).startsWith(QStringLiteral("register agent8@vexto.test")));
    QVERIFY(m_phone->accounts().at(0).accountId != before);
}

void TestPhone::ownWritesAndOtherWritersOfTheAccountListAreIgnored()
{
    startPhone();
    QVERIFY(m_phone->accounts().isEmpty());
    // Both the account page's write and a write under the phone's own tag leave the phone's list
    // untouched.
    m_store->writeInfo(Call, QStringLiteral("sip_account"), accountList({1}), AccountPage);
    m_store->writeInfo(Call, QStringLiteral("sip_account"), accountList({1}), QLatin1String(PhoneWords::WriterPhone));
    QVERIFY(m_phone->accounts().isEmpty());

    // The provisioning write is applied at once, without settling, and its fields map as checked
    // below.
    m_store->writeInfo(Call, QStringLiteral("sip_account"), accountList({4, 2}), Provisioning);
    const QList<SipAccount> accounts = m_phone->accounts();
    QCOMPARE(accounts.size(), 2);
    QCOMPARE(accounts.at(0).accountName, QStringLiteral("Line 0"));
    QCOMPARE(accounts.at(0).sipUser, QStringLiteral("agent0"));
    QCOMPARE(accounts.at(0).sipPass, Marker);
    QCOMPARE(accounts.at(0).priority, 4);
    QVERIFY(accounts.at(0).hasProxy);
    QCOMPARE(accounts.at(0).natMethod, SipAccount::STUN);
    QVERIFY(!accounts.at(1).hasProxy);
    QCOMPARE(accounts.at(1).natMethod, SipAccount::NONE);
    // accountList has no timeout field, so 120 is the value taken when none is given.
    QCOMPARE(accounts.at(1).timeout, 120);

    // A list that is not JSON replaces the accounts with none and says so.
    m_store->writeInfo(Call, QStringLiteral("sip_account"), QStringLiteral("[{broken"), Provisioning);
    QVERIFY(m_phone->accounts().isEmpty());
}

void TestPhone::startReports_data()
{
    // failure is what the fake engine's next starts report. The notice, status and running columns
    // are what the phone must show for that failure.
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<bool>("status");
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<bool>("running");

    // With no account, the stack still runs but the agent is told to add one; the notice separates
    // lines with newlines while the status text uses <br/>.
    QTest::newRow("no account") << QString()
                                << "Account registration failed,\n you don't have any account,\n please add account"
                                << false << "Account registration failed,<br/>You don't have any account, please add account"
                                << true;
    // A start failure stops the stack, and the engine's reason is appended to both texts.
    QTest::newRow("port held") << "Sip Port already in use" << "Failed to start Phone Module.\nSip Port already in use"
                               << false << "Failed to start Phone Module.<br/>Sip Port already in use" << false;
}

void TestPhone::startReports()
{
    QFETCH(QString, failure);
    QFETCH(QString, notice);
    QFETCH(bool, status);
    QFETCH(QString, statusText);
    QFETCH(bool, running);
    m_engine->failNextStarts(failure);
    startPhone();
    QCOMPARE(m_notices->size(), 1);
    QCOMPARE(m_notices->first().at(0).toString(), notice);
    // The second notice argument is true in both rows.
    QCOMPARE(m_notices->first().at(1).toBool(), true);
    QCOMPARE(m_status->size(), 1);
    QCOMPARE(m_status->first().at(0).toBool(), status);
    QCOMPARE(m_status->first().at(1).toString(), statusText);
    QCOMPARE(m_phone->isStackRunning(), running);
}

void TestPhone::restartRegistersEveryAccountAgain()
{
    registerAccounts({1, 2}, {0, 1});
    // Each of the two accounts was registered once at the first start.
    QCOMPARE(m_engine->operations.filter(QStringLiteral("register ")).size(), 2);
    QCOMPARE(m_phone->defaultAccountIndex(), 0);
    // A restart with both accounts registered.
    m_phone->initializePhone();
    settle();
    // The stop's reports arrive before the new start, so no stale flag blocks registering.
    QCOMPARE(m_engine->operations.filter(QStringLiteral("register ")).size(), 4);
    QCOMPARE(m_engine->accounts.size(), 2);
    // The restart clears the default until new registration reports arrive.
    QVERIFY(m_phone->defaultAccountId().isNull());
}

void TestPhone::defaultAccountRule_data()
{
    // Columns: priorities, the auto_switch_account setting, the order in which accounts report
    // success, and the expected default index, or -1 for none.
    QTest::addColumn<QList<int>>("priorities");
    QTest::addColumn<bool>("autoSwitch");
    QTest::addColumn<QList<int>>("registered");
    QTest::addColumn<int>("expected");

    QTest::newRow("lower number wins") << QList<int>{2, 1} << true << QList<int>{0, 1} << 1;
    // Equal priorities: index 0 wins even though index 1 reported first.
    QTest::newRow("equal priorities: earlier wins") << QList<int>{3, 3} << true << QList<int>{1, 0} << 0;
    // Priorities 0 and 6 are never chosen by the rule, so no default is set.
    QTest::newRow("0 and 6 never by rule") << QList<int>{0, 6} << true << QList<int>{0, 1} << -1;
    // Only index 1 reports success, so it wins even though index 0 has the lower number.
    QTest::newRow("unregistered never") << QList<int>{1, 2} << true << QList<int>{1} << 1;
    // Without the switch, the first account to report success keeps the default even when a better
    // one follows.
    QTest::newRow("no switch: first report decides") << QList<int>{3, 1} << false << QList<int>{0, 1} << 0;
    QTest::newRow("switch: later better one takes over") << QList<int>{3, 1} << true << QList<int>{0, 1} << 1;
}

void TestPhone::defaultAccountRule()
{
    QFETCH(QList<int>, priorities);
    QFETCH(bool, autoSwitch);
    QFETCH(QList<int>, registered);
    QFETCH(int, expected);
    // Written before the accounts, so the rule is in force from the first report.
    m_store->writeInfo(Call, QStringLiteral("auto_switch_account"), autoSwitch, Provisioning);
    registerAccounts(priorities, registered);
    const QList<SipAccount> accounts = m_phone->accounts();
    if (expected < 0) {
        QVERIFY(m_phone->defaultAccountId().isNull());
        // With no default, the last account status carries this text.
        QCOMPARE(m_status->last().at(1).toString(), QStringLiteral("Default sip account is not set"));
        return;
    }
    QCOMPARE(m_phone->defaultAccountId(), accounts.at(expected).accountId);
    QCOMPARE(m_phone->defaultAccountIndex(), expected);
    for (int i = 0; i < accounts.size(); ++i)
        QCOMPARE(accounts.at(i).isDefault, i == expected);
    QCOMPARE(storedAccounts().at(expected).toObject().value("default_account").toBool(), true);
}

void TestPhone::defaultFollowsDeletesAndManualChoice()
{
    // Index 2 has priority 0, so the rule never picks it; index 3 never registers. The default
    // starts at index 0, which has priority 1.
    registerAccounts({1, 2, 0, 3}, {0, 1, 2});
    const QUuid third = m_phone->accounts().at(2).accountId;
    QCOMPARE(m_phone->defaultAccountIndex(), 0);

    m_phone->setDefaultAccount(3); // not registered: nothing changes
    QCOMPARE(m_phone->defaultAccountIndex(), 0);

    // A manual choice may take an account the rule would skip, and a later registration report
    // does not undo it.
    m_phone->setDefaultAccount(2); // priority 0, chosen by hand
    QCOMPARE(m_phone->defaultAccountId(), third);
    // A registration refresh keeps the agent's choice.
    emit m_engine->registrationStateChanged(m_phone->accounts().at(0).accountId, true, QStringLiteral("OK"));
    settle();
    QCOMPARE(m_phone->defaultAccountId(), third);

    // The default index follows its account when an earlier one goes.
    m_phone->deleteAccount(1);
    QCOMPARE(m_phone->defaultAccountIndex(), 1);
    QCOMPARE(m_phone->defaultAccountId(), third);
    QCOMPARE(m_phone->accounts().at(1).accountId, third);

    // Deleting the default chooses again.
    m_phone->deleteAccount(1);
    QCOMPARE(m_phone->accounts().size(), 2);
    QCOMPARE(m_phone->defaultAccountIndex(), 0);
    QCOMPARE(m_phone->defaultAccountId(), m_phone->accounts().at(0).accountId);
    QVERIFY(!m_engine->hasAccount(third));

    // An out-of-range index changes neither the phone's list nor the stored one.
    m_phone->deleteAccount(7); // out of range: nothing
    QCOMPARE(m_phone->accounts().size(), 2);
    QCOMPARE(storedAccounts().size(), 2);
}

void TestPhone::failingDefaultSwitchesOrIsReported()
{
    registerAccounts({1, 2}, {0, 1});
    const QUuid first = m_phone->accounts().at(0).accountId;
    const QUuid second = m_phone->accounts().at(1).accountId;
    // A failed default hands over to the other registered account, and the failure reason becomes
    // the account's status text.
    emit m_engine->registrationStateChanged(first, false, QStringLiteral("Forbidden"));
    settle();
    QCOMPARE(m_phone->defaultAccountId(), second);
    QCOMPARE(m_phone->accounts().at(0).statusText, QStringLiteral("Forbidden"));

    // With the switch on, a registered default without priority stays when nothing qualifies.
    m_phone->setDefaultAccount(1);
    m_store->writeInfo(Call, QStringLiteral("auto_switch_account"), true, SettingsPage);
    // With the second account failing too, no registered account is left. The default is cleared
    // and reported both in the status and in a log line.
    emit m_engine->registrationStateChanged(second, false, QStringLiteral("Request Timeout"));
    settle();
    QVERIFY(m_phone->defaultAccountId().isNull());
    QCOMPARE(m_status->last().at(0).toBool(), false);
    QCOMPARE(m_status->last().at(1).toString(), QStringLiteral("Default sip account is not set"));
    QVERIFY(std::any_of(m_logs->cbegin(), m_logs->cend(), [](const QList<QVariant> &line) {
        return line.at(2).toString() == QLatin1String("Default Sip account is not set");
    }));
}

void TestPhone::voicemailNoticeOnRisingCount()
{
    registerAccounts({1}, {0});
    const QUuid account = m_phone->accounts().at(0).accountId;
    m_notices->clear();
    // Counts 3, 2, 2, 5 give notices only at 3 and 5: a fall or a repeated count gives none.
    for (int count : {3, 2, 2, 5})
        emit m_engine->messageWaitingIndication(account, count);
    // A report for an unknown account id gives no notice.
    emit m_engine->messageWaitingIndication(QUuid::createUuid(), 9);
    settle();
    QCOMPARE(m_notices->size(), 2);
    QCOMPARE(m_notices->at(0).at(0).toString(), QStringLiteral("You have 3 voicemail waiting."));
    QCOMPARE(m_notices->at(1).at(0).toString(), QStringLiteral("You have 5 voicemail waiting."));
    QCOMPARE(m_notices->at(1).at(1).toBool(), true);
}

void TestPhone::storedAccountFormAndPasswords()
{
    // Added before any start, so the account is stored but registering fails, which the log checks
    // below.
    m_phone->addAccount(QStringLiteral("agent7"), Marker, QStringLiteral("vexto.test"), QStringLiteral("Agent 7"),
                        QString(), true, QStringLiteral("TURN"), 2, QStringLiteral("Line 7"));
    QJsonObject stored = storedAccounts().at(0).toObject();
    // The stored object has exactly 13 keys, the id is the null UUID's text, and current_status is
    // false. The default of true passed to toBool makes a missing key fail.
    QCOMPARE(stored.keys().size(), 13);
    QCOMPARE(stored.value("account_id").toString(), QUuid().toString());
    QCOMPARE(stored.value("current_status").toBool(true), false);
    QCOMPARE(stored.value("topology").toString(), QStringLiteral("TURN"));
    QCOMPARE(stored.value("timeOut").toInt(), 120);
    QCOMPARE(stored.value("password").toString(), Marker);
    QVERIFY(std::any_of(m_logs->cbegin(), m_logs->cend(), [](const QList<QVariant> &line) {
        return line.at(2).toString().startsWith(QLatin1String("Account is added,But failed to register"));
    }));

    // An empty password from the account page keeps the stored one.
    startPhone();
    m_phone->updateAccount(0, QStringLiteral("agent8"), QString(), QStringLiteral("vexto.test"), QString(), QString(),
                           QString(), 1, QStringLiteral("Line 8"), 300);
    QCOMPARE(m_engine->registeredPasswords.last(), Marker);
    stored = storedAccounts().at(0).toObject();
    QCOMPARE(stored.value("user_id").toString(), QStringLiteral("agent8"));
    QCOMPARE(stored.value("password").toString(), Marker);
    QCOMPARE(stored.value("timeOut").toInt(), 300);
    // Once the phone is running, the stored account has a real id.
    QVERIFY(!QUuid(stored.value("account_id").toString()).isNull());

    // Sealed at rest: no file under the test's home holds the password in clear.
    m_store->writeInfo(Call, QStringLiteral("turn_password"), Marker, SettingsPage);
    // Every file under the test home, hidden ones included, must open and must not contain the
    // marker. At least one file must be read, so the check cannot pass with no files at all.
    QDirIterator files(TestHome::current()->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int read = 0;
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains(Marker.toUtf8()), qPrintable(file.fileName()));
        ++read;
    }
    QVERIFY(read > 0);
}

void TestPhone::dialRules_data()
{
    // A QVariant that is not set means that rule is not written. cleaned is what the number
    // becomes, and logLine is a text that must appear in the log, if given.
    QTest::addColumn<QVariant>("removePattern");
    QTest::addColumn<QVariant>("allowPattern");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("cleaned");
    QTest::addColumn<bool>("dialled");
    QTest::addColumn<QString>("logLine");

    const QVariant none;
    const QString fourDigits = QStringLiteral("^\\d{4,}$");
    // By default, plus signs, brackets, dashes and blanks are removed; e.g. " +1 (2) 3-4 " becomes
    // "1234".
    QTest::newRow("punctuation and blanks") << none << none << " +1 (2) 3-4 " << "1234" << true << "";
    QTest::newRow("inner runs of blanks") << none << none << "20\t 01" << "2001" << true << "";
    QTest::newRow("brackets and quotes") << none << none << "[2]{0}\"0'1\\" << "2001" << true << "";
    QTest::newRow("typographic marks") << none << none << QString::fromUtf8("\u00AB2001\u00BB\u20AC\u201D") << "2001"
                                       << true << "";
    // Letters are kept while the dot is removed.
    QTest::newRow("letters stay") << none << none << "sales.desk" << "salesdesk" << true << "";
    // A number that cleans to nothing is refused with the same log line, whether it was empty,
    // blank or only removable characters.
    QTest::newRow("empty") << none << none << "" << "" << false << "Invalid destination number";
    QTest::newRow("only blanks") << none << none << "   " << "" << false << "Invalid destination number";
    QTest::newRow("only removed characters") << none << none << "(-)" << "" << false << "Invalid destination number";
    // "123" has three digits, but the pattern needs at least four, so it is refused with both a
    // log line and a notice.
    QTest::newRow("allow refuses") << none << QVariant(fourDigits) << "123" << "123" << false
                                   << "Regular expression is not matching & Not allowed to dial this number";
    QTest::newRow("allow passes") << none << QVariant(fourDigits) << "1234" << "1234" << true << "";
    QTest::newRow("allow empty passes all") << none << QVariant("") << "12" << "12" << true << "";
    // A broken allow pattern is logged, and the number is still dialled.
    QTest::newRow("broken allow pattern") << none << QVariant("(") << "12" << "12" << true
                                          << "Invalid regex is given in allowed dial string";
    // A provisioned removal pattern replaces the default set: only the zero goes, and the dashes
    // stay.
    QTest::newRow("own removal") << QVariant("[0]") << none << "1-0-2" << "1--2" << true << "";
    // An empty removal pattern removes nothing, so even the dash is kept.
    QTest::newRow("empty removal") << QVariant("") << none << "1-2" << "1-2" << true << "";
    // A broken removal pattern is logged, and the number passes unchanged.
    QTest::newRow("broken removal") << QVariant("[") << none << "1-2" << "1-2" << true
                                    << "Invalid regex is given in remove char from dial string";
}

void TestPhone::dialRules()
{
    QFETCH(QVariant, removePattern);
    QFETCH(QVariant, allowPattern);
    QFETCH(QString, number);
    QFETCH(QString, cleaned);
    QFETCH(bool, dialled);
    QFETCH(QString, logLine);
    if (removePattern.isValid())
        m_store->writeInfo(Call, QStringLiteral("remove_dial_string"), removePattern, Provisioning);
    if (allowPattern.isValid())
        m_store->writeInfo(Call, QStringLiteral("allow_dial_string"), allowPattern, Provisioning);
    registerAccounts({1}, {0});
    m_notices->clear();
    m_logs->clear();

    QString destination = number;
    // startCall writes the cleaned number back into destination, and the header reaches the
    // engine's dial.
    const QUuid callId = m_phone->startCall(destination, {{"X-sid", "s-1"}});
    QCOMPARE(destination, cleaned);
    QCOMPARE(!callId.isNull(), dialled);
    QCOMPARE(m_engine->dials.size(), dialled ? 1 : 0);
    if (dialled) {
        QCOMPARE(m_engine->dials.first().number, cleaned);
        QCOMPARE(m_engine->dials.first().headers.value("X-sid"), QStringLiteral("s-1"));
        QCOMPARE(m_phone->activeCallCount(), 1);
    }
    QStringList lines;
    for (const QList<QVariant> &line : qAsConst(*m_logs))
        lines << line.at(2).toString();
    if (!logLine.isEmpty())
        QVERIFY2(lines.contains(logLine), qPrintable(lines.join('|')));
    // Only a refusal by the allow pattern pushes a notice, and its second argument is false.
    const bool refusedByPattern = logLine.startsWith(QLatin1String("Regular expression"));
    QCOMPARE(m_notices->size(), refusedByPattern ? 1 : 0);
    if (refusedByPattern)
        QCOMPARE(m_notices->first(), (QList<QVariant>{"Not allowed to dial this number", false}));

    // A transfer target that a call's party asks for goes through the same rules.
    QVERIFY(m_engine->transferTargetRule);
    QString target = number;
    QCOMPARE(m_engine->transferTargetRule(target), dialled);
    QCOMPARE(target, cleaned);
}

void TestPhone::dialNeedsDefaultAccountAndChoosesReference()
{
    m_store->writeInfo(Call, QStringLiteral("sip_account"), accountList({1, 2}), Provisioning);
    startPhone();
    const QUuid first = m_phone->accounts().at(0).accountId;
    const QUuid second = m_phone->accounts().at(1).accountId;
    QString number = QStringLiteral(" 2001 ");
    // Before any account registers there is no default, so even a call on an explicit account is
    // refused. The number is left uncleaned and logged as it was given.
    QVERIFY(m_phone->startCall(number, {}, second).isNull());
    QCOMPARE(number, QStringLiteral(" 2001 "));
    QCOMPARE(m_logs->last().at(2).toString(), QStringLiteral("Default account is not Set, Calling Failed to  2001 "));

    emit m_engine->registrationStateChanged(first, true, QStringLiteral("OK"));
    emit m_engine->registrationStateChanged(second, true, QStringLiteral("OK"));
    settle();
    const QUuid reference = QUuid::createUuid();
    // A null account id uses the default account, and the reference reaches the engine with that
    // dial.
    QVERIFY(!m_phone->startCall(number, {}, QUuid(), reference).isNull());
    // The dial on the explicit second account reaches the engine with a null reference, although
    // one was passed.
    QVERIFY(!m_phone->startCall(number, {}, second, reference).isNull());
    QCOMPARE(m_engine->dials.size(), 2);
    QCOMPARE(m_engine->dials.at(0).account, first);
    QCOMPARE(m_engine->dials.at(0).reference, reference);
    QCOMPARE(m_engine->dials.at(1).account, second);
    QVERIFY(m_engine->dials.at(1).reference.isNull());
    QVERIFY(m_logs->last().at(2).toString().startsWith(QStringLiteral("Call initiated for destination number : 2001 , Call ID : ")));
}

void TestPhone::devicesByExactName()
{
    // Devices are stored by name, not index; the first name of the fake's list is used as the
    // headset.
    const QString headset = m_engine->deviceList.at(0);
    m_store->writeInfo("multimedia", "captureDevice_index", headset, SettingsPage);
    m_store->writeInfo("multimedia", "playbackDevice_index", "ALSA: default", SettingsPage);
    m_store->writeInfo("multimedia", "micVolume_value", 40, SettingsPage);
    // Held while stopped, applied at the start once the lists are known.
    QCOMPARE(m_engine->captureDevice, -2);
    startPhone();
    // The names resolve to their positions in the engine's list: the headset at 0 and "ALSA:
    // default" at 1. The playback volume is 80 because none was written.
    QCOMPARE(m_engine->captureDevice, 0);
    QCOMPARE(m_engine->playbackDevice, 1);
    QCOMPARE(m_engine->captureVolume, 40u);
    QCOMPARE(m_engine->playbackVolume, 80u);
    const QJsonArray published =
        QJsonDocument::fromJson(m_store->getData("multimedia", "captureDevice_Json").toString().toUtf8()).array();
    // The device list is published to the store as objects carrying each name under "text".
    QCOMPARE(published, (QJsonArray{QJsonObject{{"text", headset}}, QJsonObject{{"text", "ALSA: default"}}}));

    // Live changes, an unknown name giving -1.
    m_store->writeInfo("multimedia", "captureDevice_index", "ALSA: Headset", SettingsPage);
    // While running, a change applies at once; a name missing from the list gives -1.
    QCOMPARE(m_engine->captureDevice, -1);
    m_store->writeInfo("multimedia", "receptionVolume_value", 55, SettingsPage);
    QCOMPARE(m_engine->playbackVolume, 55u);

    // A list in another order at the next start still finds the stored names.
    m_store->writeInfo("multimedia", "captureDevice_index", headset, SettingsPage);
    // The reordered list puts the headset at 2 and "ALSA: default" at 0, and the restart finds
    // both by name.
    m_engine->deviceList = QStringList{"ALSA: default", "ALSA: null", headset};
    m_phone->initializePhone();
    settle();
    QCOMPARE(m_engine->captureDevice, 2);
    QCOMPARE(m_engine->playbackDevice, 0);
}

void TestPhone::codecLists_data()
{
    // provisioned is the pro_en_codec value, if any. enabled and available are the lists expected
    // in en_codecs and av_codecs, and enabled is also expected in the engine.
    QTest::addColumn<QVariant>("provisioned");
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<QStringList>("available");

    // Without a provisioned list, all four engine codecs are enabled and none is left available.
    QTest::newRow("none provisioned") << QVariant() << QStringList{"PCMU/8000/1", "PCMA/8000/1", "G722/16000/1", "opus/48000/2"}
                                      << QStringList{};
    // The provisioned order is kept, and the unknown iLBC is dropped. The codecs not listed stay
    // available in the engine's order.
    QTest::newRow("provisioned order, unknown dropped")
        << QVariant(R"(["G722/16000/1","iLBC/8000/1","PCMU/8000/1"])") << QStringList{"G722/16000/1", "PCMU/8000/1"}
        << QStringList{"PCMA/8000/1", "opus/48000/2"};
    // A codec named without a channel count matches its one-channel entry.
    QTest::newRow("without channel count")
        << QVariant(R"(["PCMU/8000","PCMA/8000","G722/16000"])")
        << QStringList{"PCMU/8000/1", "PCMA/8000/1", "G722/16000/1"} << QStringList{"opus/48000/2"};
    // "opus/48000" matches only a one-channel entry, which the engine does not have, so opus stays
    // available.
    QTest::newRow("rate only matches one channel")
        << QVariant(R"(["opus/48000","PCMA/8000/1"])") << QStringList{"PCMA/8000/1"}
        << QStringList{"PCMU/8000/1", "G722/16000/1", "opus/48000/2"};
    // A value that is not a JSON array enables nothing and leaves every codec available.
    QTest::newRow("not JSON") << QVariant("G722,PCMU") << QStringList{}
                              << QStringList{"PCMU/8000/1", "PCMA/8000/1", "G722/16000/1", "opus/48000/2"};
}

void TestPhone::codecLists()
{
    QFETCH(QVariant, provisioned);
    QFETCH(QStringList, enabled);
    QFETCH(QStringList, available);
    if (provisioned.isValid())
        m_store->writeInfo("codecs", "pro_en_codec", provisioned, Provisioning);
    startPhone();
    const auto stored = [this](const char *key) {
        return QJsonDocument::fromJson(m_store->getData("codecs", key).toString().toUtf8()).array().toVariantList();
    };
    QCOMPARE(QVariant(stored("en_codecs")).toStringList(), enabled);
    QCOMPARE(QVariant(stored("av_codecs")).toStringList(), available);
    QCOMPARE(m_engine->enabledCodecs, enabled);

    // The codec page's order reaches the running engine at once.
    m_store->writeInfo("codecs", "en_codecs", R"(["PCMA/8000/1"])", QStringLiteral("setting_qml"));
    QCOMPARE(m_engine->enabledCodecs, QStringList{"PCMA/8000/1"});
}

void TestPhone::callOperationsReachEngine()
{
    registerAccounts({1}, {0});
    const QUuid call = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    const QString id = call.toString();
    m_engine->operations.clear();
    // Each call below should leave one operation string in the engine's record, in call order,
    // matching the expected list.
    m_phone->sendAcceptCall(call);
    m_phone->sendRejectCall(call);
    m_phone->startHold(call);
    m_phone->startUnhold(call);
    m_phone->startMute(call);
    m_phone->startUnmute(call);
    m_phone->sendDTMF(call, QStringLiteral("12#"));
    // The recorded blind transfer carries only the header's name, not its value.
    m_phone->transferCall(call, QStringLiteral("2002"), {{"X-CL-NUM", "9"}});
    m_phone->transferCall(call, other);
    m_phone->playAudioFile(call, QStringLiteral("/tmp/a.wav"));
    m_phone->pauseAudioFile(call);
    m_phone->startHangup(call);
    // A pager is sent from the default account.
    m_phone->sendPager(QStringLiteral("2002"), QStringLiteral("Bea"), QStringLiteral("hello"));
    m_phone->hangupAll();
    m_phone->addBuddy(QStringLiteral("2003"));
    // Between hangupAll and addBuddies, exactly one operation, "presence", is recorded for the
    // single addBuddy and these two setting writes.
    m_store->writeInfo("general_setting", "use_presence_from", 1, SettingsPage);
    m_store->writeInfo("general_setting", "use_quick_dial", true, SettingsPage);
    m_phone->addBuddies({QStringLiteral("2003"), QStringLiteral("2004")});
    const QStringList expected{
        "accept " + id, "reject " + id, "hold " + id, "unhold " + id, "mute " + id, "unmute " + id,
        "dtmf 12# " + id, "blind 2002 X-CL-NUM " + id, "attended " + other.toString() + ' ' + id,
        "play /tmp/a.wav 0 " + id, "pause " + id, "hangup " + id,
        "pager " + m_phone->defaultAccountId().toString() + " 2002 hello", "hangupAll", "presence",
        "buddies 2003,2004"};
    QCOMPARE(m_engine->operations, expected);

    // Calls are counted from the engine's reports until they end.
    emit m_engine->incomingCall(m_phone->defaultAccountId(), call, "2002", "Bea", {});
    emit m_engine->callStateChanged(other, QvSIP::EARLY, "Ringing", 180);
    settle();
    QCOMPARE(m_phone->activeCallCount(), 2);
    emit m_engine->callStateChanged(call, QvSIP::DISCONNECTED, "Normal call clearing", 200);
    settle();
    QCOMPARE(m_phone->activeCallCount(), 1);
}

void TestPhone::transferWaitsForTheResume_data()
{
    // held: the call is held first; heldAtOnce: no settling after the hold; outcome: the media
    // state reported after the resume, or -1 if the call ends first; the two last columns: whether
    // the transfer is sent straight away and whether it has gone by the end.
    QTest::addColumn<bool>("held");
    QTest::addColumn<bool>("heldAtOnce");
    QTest::addColumn<bool>("attended");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("sentAtOnce");
    QTest::addColumn<bool>("sentAtTheEnd");
    const int resumed = int(QvSIP::ACTIVE);
    const int refused = int(QvSIP::MEDIA_ERROR);
    // -1 is a marker for this table only, not a media state.
    const int ended = -1;
    QTest::newRow("held call, blind") << true << false << false << resumed << false << true;
    QTest::newRow("held call, attended") << true << false << true << resumed << false << true;
    QTest::newRow("hold not yet reported") << true << true << false << resumed << false << true;
    // A call that is not held gets its transfer sent straight away.
    QTest::newRow("live call") << false << false << false << resumed << true << true;
    // Even a refused resume still lets the transfer go once it is reported.
    QTest::newRow("resume refused") << true << false << false << refused << false << true;
    // When the call ends before its resume, the transfer never goes; an attended one is then
    // reported as failed.
    QTest::newRow("call ends before its resume") << true << false << false << ended << false << false;
    QTest::newRow("call ends before its resume, attended") << true << false << true << ended << false << false;
}

// "unhold" and a transfer sent together: the stack refuses a REFER while it
// resumes, so the transfer goes out once the resume has completed, not on the
// engine's own report of the request.
void TestPhone::transferWaitsForTheResume()
{
    QFETCH(bool, held);
    QFETCH(bool, heldAtOnce);
    QFETCH(bool, attended);
    QFETCH(int, outcome);
    QFETCH(bool, sentAtOnce);
    QFETCH(bool, sentAtTheEnd);
    registerAccounts({1}, {0});
    // Makes the fake report the hold without waiting, which the heldAtOnce row relies on.
    m_engine->reportsHoldAtOnce = true;
    const QUuid call = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    emit m_engine->incomingCall(m_phone->defaultAccountId(), call, "2002", "Bea", {});
    emit m_engine->callStateChanged(call, QvSIP::CONNECTED, "Call Established", 200);
    // Media is reported active before any hold, so the call starts out as a live one.
    emit m_engine->mediaStateChanged(call, QvSIP::ACTIVE, QString());
    settle();
    if (held)
        m_phone->startHold(call);
    if (!heldAtOnce)
        settle();
    m_engine->operations.clear();

    QSignalSpy failures(m_phone.get(), &Phone::attendedTransferFailed);
    m_phone->startUnhold(call);
    if (attended)
        m_phone->transferCall(call, other);
    else
        m_phone->transferCall(call, QStringLiteral("2003"), {{"X-CL-NUM", "9"}});
    settle();
    const QString transfer = (attended ? "attended " + other.toString() : QStringLiteral("blind 2003 X-CL-NUM")) + ' '
        + call.toString();
    const QStringList unhold{"unhold " + call.toString()};
    // Until the resume is reported, only the unhold is sent, unless the call was live.
    QCOMPARE(m_engine->operations, sentAtOnce ? unhold + QStringList{transfer} : unhold);

    // For -1 the call ends first; qMax then turns -1 into media state 0 for the report that
    // follows.
    if (outcome == -1)
        emit m_engine->callStateChanged(call, QvSIP::DISCONNECTED, "Normal call clearing", 200);
    emit m_engine->mediaStateChanged(call, QvSIP::EMediaState(qMax(outcome, 0)), QString());
    // A final ACTIVE report comes after the outcome; for an ended call it must still not release
    // the transfer.
    emit m_engine->mediaStateChanged(call, QvSIP::ACTIVE, QString());
    settle();
    QCOMPARE(m_engine->operations, sentAtTheEnd ? unhold + QStringList{transfer} : unhold);
    // An attended transfer that never went is reported; the engine reports the others.
    QCOMPARE(failures.size(), attended && !sentAtTheEnd ? 1 : 0);
    if (!failures.isEmpty())
        QCOMPARE(failures.first(), (QVariantList{call, other, QString("the transferred call has ended")}));
}

void TestPhone::remoteCommandsOnlyFromOwnDomain_data()
{
    // sender and host form the From address, and senders is the provisioned list of allowed
    // senders, if any. command chooses between a remote command and a chat line. registrar is the
    // account's proxy, and origin is where the packet came from.
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QVariant>("senders");
    QTest::addColumn<bool>("command");
    QTest::addColumn<QString>("registrar");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<bool>("delivered");

    const QVariant none;
    const QString proxy = QStringLiteral("127.0.0.1:5060");
    QTest::newRow("own domain") << "2002"
                                << "vexto.test" << none << true << proxy << proxy << true;
    // The domain check ignores case, and the proxy's host also counts as the account's own domain.
    QTest::newRow("domain in other case") << "2002"
                                          << "VEXTO.test" << none << true << proxy << proxy << true;
    QTest::newRow("own proxy") << "2002"
                               << "127.0.0.1" << none << true << proxy << proxy << true;
    QTest::newRow("foreign domain") << "2002"
                                    << "evil.test" << none << true << proxy << proxy << false;
    // A command with no host is refused.
    QTest::newRow("no host") << "2002"
                             << "" << none << true << proxy << proxy << false;
    // A plain chat line is not a command, so it is delivered whatever its host and origin.
    QTest::newRow("chat from anywhere") << "2002"
                                        << "evil.test" << none << false << proxy << "192.0.2.7:5060" << true;
    QTest::newRow("listed sender") << "2009"
                                   << "vexto.test" << QVariant(R"(["2009"])") << true << proxy << proxy << true;
    // A sender list may also be comma-separated text, with entries either bare or with a host.
    QTest::newRow("listed with host") << "2009"
                                      << "vexto.test" << QVariant("2001, 2009@vexto.test") << true << proxy << proxy
                                      << true;
    QTest::newRow("sender not listed") << "2002"
                                       << "vexto.test" << QVariant(R"(["2009"])") << true << proxy << proxy << false;
    // Being listed does not help a sender whose host is foreign.
    QTest::newRow("listed but foreign") << "2009"
                                        << "evil.test" << QVariant(R"(["2009"])") << true << proxy << proxy << false;
    // From is the sender's own word: the packet must come from the registrar itself.
    QTest::newRow("straight to the phone") << "2002"
                                           << "vexto.test" << none << true << proxy << "127.0.0.1:40123" << false;
    QTest::newRow("from another host") << "2002"
                                       << "vexto.test" << none << true << proxy << "192.0.2.7:5060" << false;
    QTest::newRow("no Via") << "2002"
                            << "vexto.test" << none << true << proxy << "" << false;
    // A registrar given without a port matches an origin on port 5060.
    QTest::newRow("registrar's default port") << "2002"
                                              << "vexto.test" << none << true << "127.0.0.1"
                                              << "127.0.0.1:5060" << true;
    // A registrar given by name matches only the address it resolves to, and only on its own port.
    QTest::newRow("registrar by name") << "2002"
                                       << "vexto.test" << none << true << "localhost:5070"
                                       << "127.0.0.1:5070" << true;
    QTest::newRow("registrar by name, other port") << "2002"
                                                   << "vexto.test" << none << true << "localhost:5070"
                                                   << "127.0.0.1:5071" << false;
}

void TestPhone::remoteCommandsOnlyFromOwnDomain()
{
    QFETCH(QString, sender);
    QFETCH(QString, host);
    QFETCH(QVariant, senders);
    QFETCH(bool, command);
    QFETCH(QString, registrar);
    QFETCH(QString, origin);
    QFETCH(bool, delivered);
    if (senders.isValid())
        m_store->writeInfo("general_setting", "vexto_command_senders", senders, Provisioning);
    // The account list is rebuilt with this row's proxy in place of accountList's.
    QJsonArray accounts = QJsonDocument::fromJson(accountList({1}).toUtf8()).array();
    QJsonObject account = accounts.at(0).toObject();
    account.insert("proxy", registrar);
    accounts[0] = account;
    m_store->writeInfo(Call, QStringLiteral("sip_account"),
                       QString::fromUtf8(QJsonDocument(accounts).toJson(QJsonDocument::Compact)), Provisioning);
    startPhone();
    QSignalSpy pagers(m_phone.get(), &Phone::incomingPager);
    // A command is a "#", the Base64 of the command text and another "#"; anything else is a chat
    // line.
    const QString body = command ? "#" + QString::fromLatin1(QByteArray("VEXTO_CMD|t1|EXIT").toBase64()) + "#"
                                 : QStringLiteral("hello");
    // A message addressed to an account id the phone does not have; as a command it is refused
    // with the log checked at the end.
    emit m_engine->pagerReceived(QUuid::createUuid(), "2999", "Bea", "vexto.test", origin, body); // no such account
    emit m_engine->pagerReceived(m_phone->accounts().at(0).accountId, sender, "Bea", host, origin, body);
    const auto refusals = [this] {
        return std::count_if(m_logs->cbegin(), m_logs->cend(), [](const QList<QVariant> &line) {
            return line.at(0).value<HomePluginInterface::ELogLevel>() == HomePluginInterface::LOG_WARN
                && line.at(2).toString().startsWith(QLatin1String("Remote command refused"));
        });
    };
    // Each message ends delivered or refused, at once or once the registrar's name is looked up.
    QTRY_COMPARE(pagers.size() + refusals(), 2);
    // The chat line for the unknown account is still delivered, so a chat row expects one more
    // pager.
    QCOMPARE(pagers.size(), (delivered ? 1 : 0) + (command ? 0 : 1));
    // A chat line from another host than the account's is shown by its full address.
    const QString shownAs = command ? sender : sender + QLatin1Char('@') + host;
    if (delivered)
        QCOMPARE(pagers.last(), (QList<QVariant>{shownAs, command ? QStringLiteral("Bea") : shownAs, body}));
    if (command)
        QVERIFY(std::any_of(m_logs->cbegin(), m_logs->cend(), [](const QList<QVariant> &line) {
            // The sender from the unknown-account message is logged with the account's domain.
            return line.at(2).toString() == QLatin1String("Remote command refused from sender 2999@vexto.test");
        }));
}

void TestPhone::colleaguesMessagesOnlyThroughTheRegistrar_data()
{
    // host is the From host, and origin is where the packet came from. shown says whether the chat
    // line is delivered, and shownAs is the full address used for a stranger, empty for a
    // colleague.
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<bool>("shown");
    // The sender and name the conversation list is given.
    QTest::addColumn<QString>("shownAs");
    const QString proxy = QStringLiteral("127.0.0.1:5060");
    QTest::newRow("colleague through the registrar") << "vexto.test" << proxy << true << "";
    QTest::newRow("colleague straight to the phone") << "vexto.test"
                                                     << "127.0.0.1:40123" << false << "";
    QTest::newRow("colleague from another host") << "VEXTO.test"
                                                 << "192.0.2.7:5060" << false << "";
    // Case and a trailing root dot do not stop the host counting as the account's domain, so
    // coming from another host still refuses it.
    QTest::newRow("colleague's domain with its root dot, from another host") << "vexto.TEST."
                                                                             << "192.0.2.7:5060" << false << "";
    QTest::newRow("operator at the proxy's host, from another host") << "127.0.0.1"
                                                                     << "192.0.2.7:5060" << false << "";
    // A stranger's line is shown whichever way its packet came.
    QTest::newRow("stranger straight to the phone") << "evil.test"
                                                    << "192.0.2.7:5060" << true << "2002@evil.test";
    QTest::newRow("stranger through the registrar") << "evil.test" << proxy << true << "2002@evil.test";
    // Ending like the domain is not enough: this host is a stranger.
    QTest::newRow("stranger whose host ends like the domain") << "evilvexto.test"
                                                              << "192.0.2.7:5060" << true << "2002@evilvexto.test";
}

// A chat line that names the account's domain or proxy in From is a
// colleague's or the operator's only when its packet came through the
// registrar; one from any other host is its own conversation, never a
// colleague's, whatever its user part and display name.
void TestPhone::colleaguesMessagesOnlyThroughTheRegistrar()
{
    QFETCH(QString, host);
    QFETCH(QString, origin);
    QFETCH(bool, shown);
    QFETCH(QString, shownAs);
    QJsonArray accounts = QJsonDocument::fromJson(accountList({1}).toUtf8()).array();
    QJsonObject account = accounts.at(0).toObject();
    account.insert("proxy", "127.0.0.1:5060");
    accounts[0] = account;
    m_store->writeInfo(Call, QStringLiteral("sip_account"),
                       QString::fromUtf8(QJsonDocument(accounts).toJson(QJsonDocument::Compact)), Provisioning);
    startPhone();
    QSignalSpy pagers(m_phone.get(), &Phone::incomingPager);
    emit m_engine->pagerReceived(m_phone->accounts().at(0).accountId, "2002", "Bea", host, origin, "hello");
    // The refusal text expected in the log, built from this row's host and origin.
    const QString refusal = QStringLiteral("Instant message from 2002@%1 refused, it came from %2, not through the "
                                           "registrar 127.0.0.1:5060")
                                .arg(host, origin);
    const auto refused = [this, &refusal] {
        return std::any_of(m_logs->cbegin(), m_logs->cend(), [&refusal](const QList<QVariant> &line) {
            return line.at(0).value<HomePluginInterface::ELogLevel>() == HomePluginInterface::LOG_WARN
                && line.at(2).toString() == refusal;
        });
    };
    // Waits until the line is either delivered or refused; the next check shows which.
    QTRY_VERIFY(pagers.size() == 1 || refused());
    QCOMPARE(pagers.size(), shown ? 1 : 0);
    if (!shown)
        return;
    // A colleague is shown by number and name; anyone else by the full address alone.
    if (shownAs.isEmpty())
        QCOMPARE(pagers.first(), (QList<QVariant>{"2002", "Bea", "hello"}));
    else
        QCOMPARE(pagers.first(), (QList<QVariant>{shownAs, shownAs, "hello"}));
}

VEXTO_TEST_GUILESS_MAIN(TestPhone)
#include "tst_phone.moc"
