#include "enginelog.h"
#include "qvsip.h"
#include "registeredagent.h"
#include "sippscenario.h"
#include "sipregistrar.h"
#include "sipwords.h"
#include "testmain.h"
#include "trywaits.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

const QString Domain = QStringLiteral("vexto.test");
// How long a party waits, after its last answer, for a request the agent's
// phone must not send: the stack sends it as it reads that answer.
constexpr int AbsenceMs = 1500;
constexpr int WaitMs = TryWaitMs;

// The INVITEs the registrar took from the agent's phone, their retransmissions
// (the same line again) left out.
QStringList agentInvites(const QString &registrarLog)
{
    QStringList lines;
    QStringList invites;
    const QRegularExpression line(QStringLiteral("REQ INVITE (\\S+) from sip:agent1@[^\\n]*"));
    auto it = line.globalMatch(registrarLog);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (lines.contains(match.captured(0)))
            continue;
        lines << match.captured(0);
        invites << match.captured(1);
    }
    return invites;
}

} // namespace

// What a party the agent calls answers: a redirect is followed only where a
// transfer request of the party could send the call, and a digest challenge
// gets the agent's password only from the account's own servers.
class TestSipAnswers : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void redirectIsGuarded_data();
    void redirectIsGuarded();
    void challengeToTheCallIsAnsweredForTheRegistrarOnly_data();
    void challengeToTheCallIsAnsweredForTheRegistrarOnly();
    void challengeInsideTheCallIsNotAnswered_data();
    void challengeInsideTheCallIsNotAnswered();

private:
    // Registers `party` (a sipp phone already started) as `user` at the registrar.
    void registerParty(const QString &user, SippScenario &party);
    // Starts `party` as the called party "customer", with `key` set to `value`, and registers it.
    void startCustomer(SippScenario &party, const QString &key, const QString &value);
    // The agent calls `user`: the call's id.
    QUuid call(const QString &user);
    // The call's last report once it has ended, or an empty list.
    QVariantList endOf(const QSignalSpy &states, const QUuid &callId);

    QvSIP *m_engine = nullptr;
    std::unique_ptr<EngineLog> m_log;
    std::unique_ptr<SipRegistrar> m_registrar;
    QUuid m_account;
};

void TestSipAnswers::init()
{
    m_engine = QvSIP::instance(nullptr);
    m_engine->setStackTimers(50, 0, 0);
    m_log = std::make_unique<EngineLog>(m_engine);
    m_registrar = std::make_unique<SipRegistrar>();
    QVERIFY(m_registrar->start(SipRegistrar::Udp));
    // Numbers beginning 900 are premium-rate: the agent may not dial them.
    m_engine->setTransferTargetRule([](QString &number) { return !number.startsWith(QLatin1String("900")); });
    m_account = RegisteredAgent::start(m_engine, m_registrar->proxy(SipRegistrar::Udp), Domain);
    QVERIFY(!m_account.isNull());
}

void TestSipAnswers::cleanup()
{
    delete m_engine;
    m_engine = nullptr;
    m_log.reset();
    m_registrar.reset();
}

void TestSipAnswers::registerParty(const QString &user, SippScenario &party)
{
    SippScenario registration(QStringLiteral("register-uac.xml"));
    registration.setService(user);
    registration.setKey(QStringLiteral("domain"), Domain);
    registration.setKey(QStringLiteral("contact_port"), QString::number(party.localPort()));
    registration.setCredentials(user, SipRegistrar::password());
    QVERIFY(registration.startClient(m_registrar->port(SipRegistrar::Udp)));
    QVERIFY(registration.waitPassed(WaitMs));
}

void TestSipAnswers::startCustomer(SippScenario &party, const QString &key, const QString &value)
{
    party.setService(QStringLiteral("customer"));
    party.setKey(key, value);
    party.setPauseMs(AbsenceMs);
    QVERIFY(party.startServer());
    registerParty(QStringLiteral("customer"), party);
}

QUuid TestSipAnswers::call(const QString &user)
{
    return m_engine->makeCall(m_account, user, {}, QUuid());
}

QVariantList TestSipAnswers::endOf(const QSignalSpy &states, const QUuid &callId)
{
    const QVariantList last = RegisteredAgent::lastOf(states, callId);
    return last.value(1).value<QvSIP::ECallState>() == QvSIP::DISCONNECTED ? last : QVariantList();
}

void TestSipAnswers::redirectIsGuarded_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("contact");
    QTest::addColumn<bool>("followed");
    // What the agent is shown ("{proxy}": where the agent's calls are addressed).
    QTest::addColumn<QString>("shown");

    const QString redirects = QStringLiteral("call-uas-redirects.xml");
    const QString target = QStringLiteral("sip:target@{proxy}");
    QTest::newRow("another host, a number the rules allow")
        << redirects << 302 << "Contact: <sip:target@127.0.0.5:5099>" << true << target;
    QTest::newRow("another host, a number the rules refuse")
        << redirects << 302 << "Contact: <sip:900123@127.0.0.5:5099>" << false << "sip:900123@127.0.0.5:5099";
    QTest::newRow("the account's domain, a number the rules allow")
        << redirects << 302 << "Contact: <sip:target@vexto.test>" << true << target;
    QTest::newRow("the account's domain, a number the rules refuse")
        << redirects << 302 << "Contact: <sip:900123@vexto.test>" << false << "sip:900123@vexto.test";
    QTest::newRow("a host in a parameter")
        << redirects << 302 << "Contact: <sip:target@vexto.test;maddr=127.0.0.5;transport=tcp>" << true << target;
    // The stack cannot read a tel: Contact: the agent is shown none.
    QTest::newRow("tel:") << redirects << 302 << "Contact: <tel:+4940123456>" << false << "(none)";
    QTest::newRow("sips:") << redirects << 302 << "Contact: <sips:target@vexto.test>" << true << target;
    QTest::newRow("several, the first refused")
        << redirects << 302 << "Contact: <sip:900123@127.0.0.5:5099>, <sip:target@vexto.test>" << false
        << "sip:900123@127.0.0.5:5099";
    QTest::newRow("several, the first allowed")
        << redirects << 302 << "Contact: <sip:target@127.0.0.5:5099>, <sip:900123@127.0.0.5:5099>" << true << target;
    QTest::newRow("moved permanently") << QStringLiteral("call-uas-moved.xml") << 301
                                       << "Contact: <sip:target@127.0.0.5:5099>" << true << target;
    QTest::newRow("no Contact, after ringing with one")
        << QStringLiteral("call-uas-rings-redirects.xml") << 302 << "Subject: elsewhere" << false << "(none)";
}

// A 3xx to the agent's call: followed through the registrar to the number the
// dial rules allow, addressed as the agent's own calls are, and shown; any
// other ends the call with the reason shown. The registrar sees what the
// phone sent.
void TestSipAnswers::redirectIsGuarded()
{
    QFETCH(QString, scenario);
    QFETCH(int, status);
    QFETCH(QString, contact);
    QFETCH(bool, followed);
    QFETCH(QString, shown);
    const QString proxy = m_registrar->proxy(SipRegistrar::Udp);
    shown.replace(QStringLiteral("{proxy}"), proxy);

    SippScenario party(scenario);
    startCustomer(party, QStringLiteral("redirect_contact"), contact);
    QVERIFY(!QTest::currentTestFailed());
    SippScenario target(QStringLiteral("call-uas-busy.xml"));
    target.setService(QStringLiteral("target"));
    QVERIFY(target.startServer());
    registerParty(QStringLiteral("target"), target);

    QSignalSpy states(m_engine, &QvSIP::callStateChanged);
    const QUuid callId = call(QStringLiteral("customer"));
    QVERIFY(!callId.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(!endOf(states, callId).isEmpty(), WaitMs);
    const QVariantList end = endOf(states, callId);
    QVERIFY(party.waitPassed(WaitMs));

    const QStringList invites = agentInvites(m_registrar->log());
    const QString first = QStringLiteral("sip:customer@") + proxy;
    if (!followed) {
        QCOMPARE(end.at(2).toString(), QString::fromLatin1(SipWords::RedirectNotFollowed).arg(shown));
        QCOMPARE(end.at(3).toUInt(), uint(status));
        QCOMPARE(invites, QStringList{first});
        return;
    }
    QVERIFY(target.waitPassed(WaitMs));
    QCOMPARE(invites, (QStringList{first, shown}));
    bool told = false;
    for (const QVariantList &report : states) {
        told = told
            || (report.at(0).toUuid() == callId && report.at(1).value<QvSIP::ECallState>() == QvSIP::EARLY
                && report.at(2).toString() == QString::fromLatin1(SipWords::CallRedirected).arg(shown)
                && report.at(3).toUInt() == uint(status));
    }
    QVERIFY2(told, "the agent was not told where the call went");
    QCOMPARE(end.at(3).toUInt(), 486u);
    QCOMPARE(m_log->countContaining(QStringLiteral("followed as <%1>").arg(shown)), 1);
}

void TestSipAnswers::challengeToTheCallIsAnsweredForTheRegistrarOnly_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("realm");

    const QString proxyLike = QStringLiteral("call-uas-challenges.xml");
    const QString agentLike = QStringLiteral("call-uas-challenges-401.xml");
    QTest::newRow("401, the registrar's realm") << agentLike << 401 << Domain;
    QTest::newRow("401, another realm") << agentLike << 401 << "elsewhere.test";
    QTest::newRow("407, another realm") << proxyLike << 407 << "elsewhere.test";
    QTest::newRow("407 twice, the registrar's realm")
        << QStringLiteral("call-uas-challenges-twice.xml") << 407 << Domain;
}

// Answering a called party's challenge hands it a digest of the password over
// its own nonce. The call fails with the challenge's code shown instead.
void TestSipAnswers::challengeToTheCallIsAnsweredForTheRegistrarOnly()
{
    QFETCH(QString, scenario);
    QFETCH(int, status);
    QFETCH(QString, realm);

    SippScenario party(scenario);
    startCustomer(party, QStringLiteral("realm"), realm);
    QVERIFY(!QTest::currentTestFailed());

    QSignalSpy states(m_engine, &QvSIP::callStateChanged);
    const QUuid callId = call(QStringLiteral("customer"));
    QVERIFY(!callId.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(!endOf(states, callId).isEmpty(), WaitMs);
    const QVariantList end = endOf(states, callId);
    QCOMPARE(end.at(3).toUInt(), uint(status));
    QVERIFY2(end.at(2).toString().startsWith(QString::fromLatin1(SipWords::ChallengeNotAnswered).arg(QString())),
             qPrintable(end.at(2).toString()));
    // The party fails on any INVITE it did not expect (one answered with the password).
    QVERIFY(party.waitPassed(WaitMs));
}

void TestSipAnswers::challengeInsideTheCallIsNotAnswered_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::newRow("407") << QStringLiteral("call-uas-challenges-in-dialog.xml");
    QTest::newRow("401") << QStringLiteral("call-uas-challenges-in-dialog-401.xml");
}

// The known digest-leak form: the party challenges the agent's requests
// inside the call, in the registrar's realm. Neither the re-INVITE (hold) nor
// the BYE goes again with credentials.
void TestSipAnswers::challengeInsideTheCallIsNotAnswered()
{
    QFETCH(QString, scenario);

    SippScenario party(scenario);
    startCustomer(party, QStringLiteral("realm"), Domain);
    QVERIFY(!QTest::currentTestFailed());

    QSignalSpy states(m_engine, &QvSIP::callStateChanged);
    QSignalSpy media(m_engine, &QvSIP::mediaStateChanged);
    const QUuid callId = call(QStringLiteral("customer"));
    QVERIFY(!callId.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(
        RegisteredAgent::lastOf(states, callId).value(1).value<QvSIP::ECallState>() == QvSIP::CONNECTED, WaitMs);
    m_engine->holdCall(callId);
    // The hold refused, the engine sends a re-INVITE to restore the call's
    // streams: the party challenges it too, and the agent hangs up after it.
    QTRY_VERIFY_WITH_TIMEOUT(m_log->countContaining(QStringLiteral("to INVITE")) == 2, WaitMs);
    // The agent is told why the hold failed.
    const auto refusal = std::find_if(media.cbegin(), media.cend(), [](const QList<QVariant> &report) {
        return report.at(1).value<QvSIP::EMediaState>() == QvSIP::MEDIA_ERROR;
    });
    QVERIFY(refusal != media.cend());
    QVERIFY2(refusal->at(2).toString().startsWith(QStringLiteral("Media error: ")),
             qPrintable(refusal->at(2).toString()));
    m_engine->hangupCall(callId);
    QTRY_VERIFY_WITH_TIMEOUT(m_log->countContaining(QStringLiteral("to BYE")) == 1, WaitMs);
    QVERIFY(party.waitPassed(WaitMs));
    QVERIFY(!party.messages().contains(QStringLiteral("Authorization: Digest")));
    QTRY_VERIFY_WITH_TIMEOUT(!endOf(states, callId).isEmpty(), WaitMs);
}

VEXTO_TEST_GUILESS_MAIN(TestSipAnswers)
#include "tst_sipanswers.moc"
