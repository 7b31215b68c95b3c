/*
 * Drives the phone controller end to end. Each test gets a freshly reopened store, a local
 * registrar listening on UDP and TCP, and a new Phone attached to that store. Tests provision SIP
 * lines as a JSON array under the call group, then call loadSettings and initializePhone, and wait
 * up to WaitMs on registrations, status texts, the default account, call states or published
 * device and codec data. A spy records every log message the phone emits, and cleanup fails the
 * test if any message contains the registrar password.
 */
#include "datastore.h"
#include "freeport.h"
#include "phone.h"
#include "phonewords.h"
#include "sippeercore.h"
#include "sipregistrar.h"
#include "testhome.h"
#include "testmain.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

using namespace softphone;

namespace {

const QString Org = QStringLiteral("Vexto Tests");
const QString Call = QLatin1String(PhoneWords::GroupCall);
const QString Provisioning = QLatin1String(PhoneWords::WriterProvisioning);
const QString Domain = QStringLiteral("vexto.test");
// Upper bound in milliseconds for every asynchronous wait; the QTRY macros and qWaitFor poll until
// it runs out.
constexpr int WaitMs = 10000;

// One provisioned line: user fills the name, user id and display name, and priority decides the
// default, the lower value winning (agent2 at 1 beats agent1 at 2).
struct Line
{
    QString user;
    int priority;
};

// Builds the sip_account value with one object per line, all sharing Domain, the registrar
// password and the given proxy; an empty list yields an empty JSON array.
QString accountList(const QList<Line> &lines, const QString &proxy)
{
    QJsonArray array;
    for (const Line &line : lines) {
        array.append(QJsonObject{{"name", line.user},
                                 {"display_name", "Agent " + line.user},
                                 {"domain", Domain},
                                 {"user_id", line.user},
                                 {"password", SipRegistrar::password()},
                                 {"priority", line.priority},
                                 {"proxy", proxy}});
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

} // namespace

// The controller on the real engine, against Kamailio as registrar and a
// second phone as the called party.
class TestPhoneSip : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void priorityDefaultAndFailingDefault();
    void dialledNumberRingsThePeerWithHeaders();
    void transportChangeRestartsAndRegistersAgain();
    void heldPortIsReported();
    void devicesAndCodecsPublished();
    void passwordStaysSealed();

private:
    // Provisions the lines, starts the phone on a free port and waits for every line's first report.
    void startWith(const QList<Line> &lines);
    // Succeeds only when exactly count accounts report registered, not at least count, and returns
    // false after WaitMs so callers wrap it in QVERIFY.
    bool waitRegistered(int count);

    DataStore *m_store = nullptr;
    std::unique_ptr<SipRegistrar> m_registrar;
    std::unique_ptr<Phone> m_phone;
    // Created in init before setDataStore, so messages from store attachment onward are captured;
    // argument 2 of each signal is the text checked in cleanup.
    std::unique_ptr<QSignalSpy> m_logs;
    // Incremented before each test, so reopen uses phonesip-1, phonesip-2 and so on, and no test
    // sees another's settings.
    int m_run = 0;
};

void TestPhoneSip::initTestCase()
{
    m_store = DataStore::instance(Org, QStringLiteral("phonesip-0"), qApp);
}

void TestPhoneSip::init()
{
    // The store is reopened under the run's new name before a Phone exists, so the phone only ever
    // reads this test's data.
    m_store->reopen(Org, QStringLiteral("phonesip-%1").arg(++m_run), qApp);
    m_registrar = std::make_unique<SipRegistrar>();
    QVERIFY(m_registrar->start(SipRegistrar::Udp | SipRegistrar::Tcp));
    m_phone = std::make_unique<Phone>();
    m_logs = std::make_unique<QSignalSpy>(m_phone.get(), &Phone::logMessage);
    m_phone->setDataStore(m_store);
    // SIP logging is switched on so cleanup and passwordStaysSealed have log lines to inspect; a
    // free UDP port keeps runs from clashing.
    m_store->writeGroupInfo(Call, {{"sip_port", FreePort::udp()}, {"siplogLevel_index", 6}, {"siplog_checked", true}},
                            Provisioning);
}

void TestPhoneSip::cleanup()
{
    // Each recorded signal is a list of its arguments; the text at position 2 is also printed when
    // the check fails.
    for (const QList<QVariant> &line : qAsConst(*m_logs))
        QVERIFY2(!line.at(2).toString().contains(SipRegistrar::password()), qPrintable(line.at(2).toString()));
    // The spy is dropped before the phone it watches, and the registrar outlives the phone.
    m_logs.reset();
    m_phone.reset();
    m_registrar.reset();
}

void TestPhoneSip::startWith(const QList<Line> &lines)
{
    // The account list must be in the store before loadSettings reads it; its proxy is the
    // registrar's UDP side.
    m_store->writeInfo(Call, QStringLiteral("sip_account"), accountList(lines, m_registrar->proxy(SipRegistrar::Udp)),
                       Provisioning);
    m_phone->loadSettings();
    m_phone->initializePhone();
    // Only waits for the stack; registration is checked separately with waitRegistered.
    QTRY_VERIFY_WITH_TIMEOUT(m_phone->isStackRunning(), WaitMs);
}

bool TestPhoneSip::waitRegistered(int count)
{
    return QTest::qWaitFor(
        [&] {
            const QList<SipAccount> accounts = m_phone->accounts();
            return std::count_if(accounts.cbegin(), accounts.cend(), [](const SipAccount &a) { return a.registered; })
                == count;
        },
        WaitMs);
}

void TestPhoneSip::priorityDefaultAndFailingDefault()
{
    // agent2 and forbidden share priority 1, but the registrar refuses forbidden, so two lines
    // register and agent2 at index 1 becomes the default.
    startWith({{"agent1", 2}, {"agent2", 1}, {"forbidden", 1}});
    QVERIFY(waitRegistered(2));
    QTRY_COMPARE_WITH_TIMEOUT(m_phone->accounts().at(2).statusText, QStringLiteral("Forbidden"), WaitMs);
    QCOMPARE(m_phone->defaultAccountIndex(), 1);

    // The default account's password goes wrong: the registrar refuses and the default moves on.
    m_phone->updateAccount(1, "agent2", "not-the-password", Domain, "Agent agent2",
                           m_registrar->proxy(SipRegistrar::Udp), "None", 1, "agent2", 120);
    // With agent2 refused, agent1 is the only registered line, so the default falls to index 0 and
    // its account id.
    QTRY_COMPARE_WITH_TIMEOUT(m_phone->accounts().at(1).statusText, QStringLiteral("Wrong password"), WaitMs);
    QCOMPARE(m_phone->defaultAccountIndex(), 0);
    QCOMPARE(m_phone->defaultAccountId(), m_phone->accounts().at(0).accountId);

    // Back with the right password (an empty one would keep the wrong one): priority 1 takes over again.
    m_phone->updateAccount(1, "agent2", SipRegistrar::password(), Domain, "Agent agent2",
                           m_registrar->proxy(SipRegistrar::Udp), "None", 1, "agent2", 120);
    QTRY_COMPARE_WITH_TIMEOUT(m_phone->defaultAccountIndex(), 1, WaitMs);

    // Unregistering the default hands the calls to the other line.
    m_phone->unregisterAccount(1);
    // The default moves back to agent1, and agent2 stays unregistered instead of registering
    // again.
    QTRY_COMPARE_WITH_TIMEOUT(m_phone->defaultAccountIndex(), 0, WaitMs);
    QVERIFY(!m_phone->accounts().at(1).registered);
}

void TestPhoneSip::dialledNumberRingsThePeerWithHeaders()
{
    SipPeerCore peer;
    QVERIFY(peer.start());
    QVERIFY(peer.registerAt(m_registrar->proxy(SipRegistrar::Udp), "2001", SipRegistrar::password(), Domain));
    QVERIFY(peer.waitRegistered(WaitMs));
    startWith({{"agent1", 1}});
    QVERIFY(waitRegistered(1));
    // startCall needs a default account, so the test waits until one is chosen.
    QTRY_VERIFY_WITH_TIMEOUT(!m_phone->defaultAccountId().isNull(), WaitMs);

    QSignalSpy received(&peer, &SipPeerCore::callReceived);
    QSignalSpy states(m_phone.get(), &Phone::callStateChanged);
    // Passed by reference and rewritten in place: " (20) 01 " loses its spaces and parentheses to
    // become "2001", the user the peer registered.
    QString number = QStringLiteral(" (20) 01 ");
    const QUuid callId = m_phone->startCall(number, {{"X-sid", "session-7"}, {"X-pcn", "Ann Lee"}});
    QCOMPARE(number, QStringLiteral("2001"));
    QVERIFY(!callId.isNull());
    QVERIFY(received.wait(WaitMs));
    // The first argument of callReceived must name the calling line.
    QVERIFY(received.first().at(0).toString().contains(QStringLiteral("agent1")));
    QCOMPARE(peer.receivedHeader("X-sid"), QStringLiteral("session-7"));
    QCOMPARE(peer.receivedHeader("X-pcn"), QStringLiteral("Ann Lee"));
    QCOMPARE(m_phone->activeCallCount(), 1);

    peer.answer();
    // Each callStateChanged carries the call id and then the state; the spy has recorded every
    // state since before startCall.
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(states.cbegin(), states.cend(),
                                         [&](const QList<QVariant> &s) {
                                             return s.at(0).toUuid() == callId && s.at(1).toInt() == QvSIP::CONNECTED;
                                         }),
                             WaitMs);
    m_phone->startHangup(callId);
    QTRY_COMPARE_WITH_TIMEOUT(m_phone->activeCallCount(), 0, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!peer.inCall(), WaitMs);
}

void TestPhoneSip::transportChangeRestartsAndRegistersAgain()
{
    startWith({{"agent1", 1}});
    QVERIFY(waitRegistered(1));
    QSignalSpy status(m_phone.get(), &Phone::accountStatus);
    const QUuid before = m_phone->accounts().at(0).accountId;
    // The proxy moves to TCP together with the transport: one burst, one restart.
    QJsonArray accounts = QJsonDocument::fromJson(accountList({{"agent1", 1}}, m_registrar->proxy(SipRegistrar::Tcp)).toUtf8()).array();
    m_store->writeInfo(Call, QStringLiteral("sip_account"), QString::fromUtf8(QJsonDocument(accounts).toJson()), Provisioning);
    // Transport and port arrive in one group write after the account write; exactly one "success"
    // status must follow, meaning a single restart for both changes.
    m_store->writeGroupInfo(Call, {{"transport", "TCP"}, {"sip_port", FreePort::tcp()}}, QStringLiteral("callSetting_qml"));
    QVERIFY(waitRegistered(1));
    QTRY_VERIFY_WITH_TIMEOUT(!m_phone->defaultAccountId().isNull(), WaitMs);
    // A new account id shows the accounts were rebuilt by the restart.
    QVERIFY(m_phone->accounts().at(0).accountId != before);
    const int starts = std::count_if(status.cbegin(), status.cend(), [](const QList<QVariant> &s) {
        return s.at(1).toString() == QLatin1String("success");
    });
    QCOMPARE(starts, 1);
    QTRY_VERIFY_WITH_TIMEOUT(m_registrar->log().contains(QStringLiteral("REGISTER")), WaitMs);
}

void TestPhoneSip::heldPortIsReported()
{
    QUdpSocket holder;
    // Port 0 lets the system choose a free port, and the socket holds it for the whole test, so
    // the phone finds its SIP port taken.
    QVERIFY(holder.bind(QHostAddress::LocalHost, 0));
    // Overrides the free port that init wrote.
    m_store->writeInfo(Call, QStringLiteral("sip_port"), holder.localPort(), Provisioning);
    QSignalSpy notices(m_phone.get(), &Phone::pushNotification);
    QSignalSpy status(m_phone.get(), &Phone::accountStatus);
    m_phone->loadSettings();
    m_phone->initializePhone();
    QVERIFY(status.wait(WaitMs));
    // accountStatus carries a success flag and then a message; the status text uses <br/> while
    // the push notification uses a newline.
    QCOMPARE(status.first().at(0).toBool(), false);
    QCOMPARE(status.first().at(1).toString(), QStringLiteral("Failed to start Phone Module.<br/>Sip Port already in use"));
    QCOMPARE(notices.first().at(0).toString(), QStringLiteral("Failed to start Phone Module.\nSip Port already in use"));
    QVERIFY(!m_phone->isStackRunning());
}

void TestPhoneSip::devicesAndCodecsPublished()
{
    // No lines: the stack still starts and publishes capture devices and codecs.
    startWith({});
    const QJsonArray devices =
        QJsonDocument::fromJson(m_store->getData("multimedia", "captureDevice_Json").toString().toUtf8()).array();
    // captureDevice_Json must list exactly as many entries as captureDeviceNames.
    QCOMPARE(devices.size(), m_phone->captureDeviceNames().size());
    QVERIFY(!devices.isEmpty());
    const QString device = devices.first().toObject().value("text").toString();
    QVERIFY(!device.isEmpty());
    // A device is selected by its text, and the first entry must map to index 0.
    m_store->writeInfo("multimedia", "captureDevice_index", device, QStringLiteral("setting_qml"));
    QCOMPARE(m_phone->captureDeviceIndex(), 0);

    // iLBC is requested, but the checks below require it absent from enabled, available and
    // en_codecs, while the other two keep their order.
    m_store->writeInfo("codecs", "pro_en_codec", R"(["G722/16000/1","iLBC/8000/1","PCMU/8000/1"])", Provisioning);
    // A second initialization makes the phone apply the new codec setting.
    m_phone->initializePhone();
    QTRY_VERIFY_WITH_TIMEOUT(m_phone->isStackRunning(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_phone->enabledCodecs(), (QStringList{"G722/16000/1", "PCMU/8000/1"}), WaitMs);
    const QJsonArray available =
        QJsonDocument::fromJson(m_store->getData("codecs", "av_codecs").toString().toUtf8()).array();
    QVERIFY(available.contains(QJsonValue("PCMA/8000/1")));
    QVERIFY(!m_store->getData("codecs", "av_codecs").toString().contains("iLBC"));
    QVERIFY(!m_store->getData("codecs", "en_codecs").toString().contains("iLBC"));
}

void TestPhoneSip::passwordStaysSealed()
{
    startWith({{"agent1", 1}});
    QVERIFY(waitRegistered(1));
    m_store->writeInfo(Call, QStringLiteral("turn_password"), SipRegistrar::password(), QStringLiteral("callSetting_qml"));
    // Every file under the test home is scanned, hidden ones and subdirectories included.
    QDirIterator files(TestHome::current()->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int read = 0;
    while (files.hasNext()) {
        QFile file(files.next());
        // Files that cannot be opened are skipped, but at least one must be read, so an empty scan
        // cannot pass.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QVERIFY2(!file.readAll().contains(SipRegistrar::password().toUtf8()), qPrintable(file.fileName()));
        ++read;
    }
    QVERIFY(read > 0);
    // Logs of every level were collected: cleanup checks them for the password.
    QVERIFY(m_logs->size() > 10);
}

VEXTO_TEST_GUILESS_MAIN(TestPhoneSip)
#include "tst_phonesip.moc"
