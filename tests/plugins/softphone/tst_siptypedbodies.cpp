#include "enginelog.h"
#include "freeport.h"
#include "hostileseries.h"
#include "qvsip.h"
#include "rawsipparty.h"
#include "sipdialog.h"
#include "sippscenario.h"
#include "sipregistrar.h"
#include "testmain.h"
#include "trywaits.h"

#include <QSignalSpy>
#include <QtTest>
#include <QUdpSocket>

#include <functional>
#include <memory>

namespace {

const QString Domain = QStringLiteral("vexto.test");
// The party: the presence server of the agent's buddy "customer" and the
// focus of a conference the agent calls into; straight, also the agent's
// registrar and proxy, else a phone registered at Kamailio (its contact on
// 127.0.0.1, as sipp registers it).
const QHostAddress StraightParty(QStringLiteral("127.0.0.2"));
const QHostAddress CustomerAddress(QStringLiteral("127.0.0.3"));
// Outside the ephemeral ports: nobody listens there, the engine's RTP goes nowhere.
const QByteArray PartySdp("v=0\r\no=party 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n"
                          "m=audio 30000 RTP/AVP 0\r\n");

const QByteArray XmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

QByteArray nested(const QByteArray &name, int depth, const QByteArray &inner)
{
    return QByteArray("<" + name + ">").repeated(depth) + inner + QByteArray("</" + name + ">").repeated(depth);
}

// A broken form of a document: `from` replaced by `to` in it.
struct Break {
    const char *name;
    QByteArray from;
    QByteArray to;
    // What the NOTIFY is answered: 400 by the gate (which logs `refusal`), else by the stack.
    int status;
    const char *refusal = "";
};

// Presence of the buddy as a presence server writes it: a tuple, a person
// with an activity and a note, capabilities, a note of the document's own.
const QByteArray Pidf = XmlDeclaration
    + "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" xmlns:dm=\"urn:ietf:params:xml:ns:pidf:data-model\" "
      "xmlns:rpid=\"urn:ietf:params:xml:ns:pidf:rpid\" xmlns:op=\"urn:oma:xml:prs:pidf:oma-pres\" "
      "entity=\"sip:customer@vexto.test\"><tuple id=\"t1\"><status><basic>open</basic></status>"
      "<op:service-description><op:service-id>groupchat</op:service-id><op:version>1.0</op:version>"
      "</op:service-description><contact priority=\"0.8\">sip:customer@vexto.test</contact>"
      "<timestamp>2026-01-01T00:00:00Z</timestamp></tuple><dm:person id=\"p1\"><rpid:activities><rpid:away/>"
      "</rpid:activities><dm:note>QvBr-On Break</dm:note><timestamp>2026-01-01T00:00:00Z</timestamp></dm:person>"
      "<note>QvBr-On Break</note></presence>";

const QList<Break> &pidfBreaks()
{
    static const QByteArray longNote = "QvBr-" + QByteArray(10000, 'n');
    static const QList<Break> breaks = {
        {"whole", {}, {}, 200},
        {"root: another root", "<presence ", "<presences ", 400, "body whose root is not <presence>"},
        {"root: no entity", " entity=\"sip:customer@vexto.test\"", "", 400, "body without the entity attribute"},
        {"root: entity of the wrong type", "entity=\"sip:customer@vexto.test\"", "entity=\"-1\"", 200},
        {"root: text where elements are", "<tuple id=\"t1\">", "open text<tuple id=\"t1\">", 200},
        {"root: document type", "<presence ", "<!DOCTYPE presence [<!ENTITY a \"aaaa\">]><presence ", 400,
         "document type declaration"},
        {"tuple: no id", "<tuple id=\"t1\">", "<tuple>", 200},
        {"tuple: no status", "<status><basic>open</basic></status>", "", 200},
        {"tuple: text where elements are", "<status><basic>open</basic></status>", "open text", 200},
        {"tuple: repeated", "</tuple>", "</tuple><tuple id=\"t1\"><status><basic>open</basic></status></tuple>", 200},
        {"status: no basic", "<basic>open</basic>", "", 200},
        {"status: basic repeated", "<basic>open</basic>", "<basic>open</basic><basic>closed</basic>", 200},
        {"basic: element where text is required", "<basic>open</basic>", "<basic><value>open</value></basic>", 200},
        {"basic: wrong value", "<basic>open</basic>", "<basic>1e309</basic>", 488},
        {"basic: empty", "<basic>open</basic>", "<basic/>", 200},
        {"timestamp: wrong type", "<timestamp>2026-01-01T00:00:00Z</timestamp></tuple>",
         "<timestamp>2026-13-45T99:99:99Z</timestamp></tuple>", 200},
        {"timestamp: element where text is required", "<timestamp>2026-01-01T00:00:00Z</timestamp></tuple>",
         "<timestamp><x/></timestamp></tuple>", 200},
        {"contact: repeated", "</contact>", "</contact><contact>sip:</contact>", 200},
        {"service description: no version", "<op:version>1.0</op:version>", "", 200},
        {"service description: no service id", "<op:service-id>groupchat</op:service-id>", "", 200},
        {"service version: wrong type", "<op:version>1.0</op:version>", "<op:version>NaN</op:version>", 200},
        {"person: no id", "<dm:person id=\"p1\">", "<dm:person>", 200},
        {"person: timestamp of the wrong type", "<timestamp>2026-01-01T00:00:00Z</timestamp></dm:person>",
         "<timestamp>abc</timestamp></dm:person>", 200},
        {"person: text where elements are", "<rpid:activities><rpid:away/></rpid:activities>", "open text", 200},
        {"activities: unknown activity", "<rpid:away/>", "<rpid:flying/>", 200},
        {"activities: activity holding text", "<rpid:away/>", "<rpid:away>open text</rpid:away>", 200},
        {"activities: repeated", "</rpid:activities>",
         "</rpid:activities><rpid:activities><rpid:busy/></rpid:activities>", 200},
        {"note: element where text is required", "<dm:note>QvBr-On Break</dm:note>",
         "<dm:note><value>QvBr-On Break</value></dm:note>", 200},
        {"note: 10,000 characters", "<note>QvBr-On Break</note>", "<note>" + longNote + "</note>", 200},
        // libxml2 reads no deeper than 256 levels: the document is not read.
        {"note: 1,000 levels deep", "<note>QvBr-On Break</note>", nested("note", 1000, "x"), 488},
        {"person: 800 levels deep", "<dm:note>QvBr-On Break</dm:note>", nested("dm:note", 800, "x"), 488},
    };
    return breaks;
}

// The conference a focus's call opens, as the focus notifies it: its
// description and media, a user with an endpoint and its media.
QByteArray conferenceInfo(const QByteArray &entity)
{
    return XmlDeclaration + "<conference-info xmlns=\"urn:ietf:params:xml:ns:conference-info\" entity=\"" + entity
        + "\" state=\"full\" version=\"1\"><conference-description><subject>Team</subject><free-text>0</free-text>"
          "<available-media><entry label=\"1\"><type>audio</type><status>sendrecv</status></entry></available-media>"
          "</conference-description><users><user entity=\"sip:agent2@vexto.test\" state=\"full\">"
          "<display-text>Agent Two</display-text><roles><entry>participant</entry></roles>"
          "<endpoint entity=\"sip:agent2@127.0.0.1\" state=\"full\"><display-text>Agent Two</display-text>"
          "<status>connected</status><media id=\"1\"><type>audio</type><src-id>1234</src-id>"
          "<status>sendrecv</status></media></endpoint></user></users></conference-info>";
}

const QList<Break> &conferenceBreaks()
{
    static const QByteArray media = "<media id=\"1\"><type>audio</type><src-id>1234</src-id><status>sendrecv</status>";
    static const QList<Break> breaks = {
        {"whole", {}, {}, 200},
        {"root: no entity", " entity=\"", " x=\"", 400, "body without the entity attribute"},
        {"root: state of the wrong type", "state=\"full\" version", "state=\"soon\" version", 200},
        {"root: version of the wrong type", "version=\"1\"", "version=\"-1\"", 200},
        {"root: text where elements are", "<conference-description>", "open text<conference-description>", 200},
        {"root: description repeated", "<users>",
         "<conference-description><subject>Other</subject></conference-description><users>", 200},
        {"description: free text of the wrong type", "<free-text>0</free-text>",
         "<free-text>99999999999999999999</free-text>", 200},
        {"description: subject of 10,000 characters", "<subject>Team</subject>",
         "<subject>" + QByteArray(10000, 's') + "</subject>", 200},
        {"description: element where text is required", "<subject>Team</subject>",
         "<subject><value>Team</value></subject>", 200},
        {"available media: entry without its status", "<type>audio</type><status>sendrecv</status></entry>",
         "<type>audio</type></entry>", 400, "<conference-description/available-media/entry> without <status>"},
        {"available media: entry without its type", "<entry label=\"1\"><type>audio</type>", "<entry label=\"1\">",
         200},
        {"available media: entry without its label", "<entry label=\"1\">", "<entry>", 200},
        {"available media: status of the wrong type", "<status>sendrecv</status></entry>",
         "<status>abc</status></entry>", 200},
        {"users: text where elements are", "<users><user", "<users>open text<user", 200},
        {"user: no entity", "<user entity=\"sip:agent2@vexto.test\" state", "<user state", 400,
         "<users/user> without the entity attribute"},
        {"user: entity of the wrong type", "<user entity=\"sip:agent2@vexto.test\"", "<user entity=\"sip:\"", 200},
        {"user: state of the wrong type", "state=\"full\"><display-text>", "state=\"-1\"><display-text>", 200},
        {"user: repeated", "</users>", "<user entity=\"sip:agent2@vexto.test\" state=\"full\"/></users>", 200},
        {"endpoint: no entity", "<endpoint entity=\"sip:agent2@127.0.0.1\" state", "<endpoint state", 200},
        {"endpoint: status of the wrong type", "<status>connected</status>", "<status>0x10</status>", 200},
        {"media: no id", media, "<media><type>audio</type><src-id>1234</src-id><status>sendrecv</status>", 200},
        {"media: no type", media, "<media id=\"1\"><src-id>1234</src-id><status>sendrecv</status>", 400,
         "<users/user/endpoint/media> without <type>"},
        {"media: no status", media, "<media id=\"1\"><type>audio</type><src-id>1234</src-id>", 400,
         "<users/user/endpoint/media> without <status>"},
        {"media: source id of the wrong type", "<src-id>1234</src-id>", "<src-id>abc</src-id>", 400,
         "<users/user/endpoint/media/src-id> that is not"},
        {"media: source id past 64 bits", "<src-id>1234</src-id>", "<src-id>99999999999999999999</src-id>", 400,
         "<users/user/endpoint/media/src-id> that is not"},
        // The schema reader stops at the second: the status after it is not read.
        {"media: source id repeated", "<src-id>1234</src-id>", "<src-id>1234</src-id><src-id>1</src-id>", 400,
         "<users/user/endpoint/media> without <status>"},
        {"media: element where text is required", "<type>audio</type><src-id>",
         "<type><value>audio</value></type><src-id>", 200},
        {"endpoint: 500 levels deep", "<display-text>Agent Two</display-text><status>",
         nested("display-text", 500, "x") + "<status>", 200},
    };
    return breaks;
}

void addBreakRows(const QList<Break> &breaks)
{
    QTest::addColumn<bool>("relayed");
    QTest::addColumn<int>("row");
    for (const bool relayed : {false, true}) {
        for (int row = 0; row < breaks.size(); ++row)
            QTest::addRow("%s, %s", relayed ? "through the registrar" : "straight", breaks.at(row).name)
                << relayed << row;
    }
}

// A subscription of the agent's stack as the party answered it.
struct Subscription {
    QByteArray callId;
    QByteArray agentFrom; // the SUBSCRIBE's From, with the agent's tag
    QByteArray partyUri; // the SUBSCRIBE's To, without a tag
    QByteArray agentTarget; // the agent's Contact
    QByteArray event;
    int cseq = 0;
};

} // namespace

// Typed bodies the stack's readers take from NOTIFYs of the agent's own
// subscriptions (and one outside any), broken as schemas are broken, one at
// a time: each is answered, and the agent still answers and is offered a
// customer's call.
class TestSipTypedBodies : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void cleanupTestCase();

    void presenceNotices_data();
    void presenceNotices();
    void conferenceNotices_data();
    void conferenceNotices();
    void listsNoReaderTakes_data();
    void listsNoReaderTakes();
    void conferenceNoticeOutsideASubscription_data();
    void conferenceNoticeOutsideASubscription();

private:
    // Kamailio, and the party registered there as "customer", once.
    bool registerParty();
    // The party, and the engine on UDP registered at it (straight) or at
    // Kamailio with the party registered there too: the engine's account.
    QUuid registerAgent(bool relayed);
    // The next request of `method` from this row's engine that `also` takes.
    QByteArray takeRequest(
        const QByteArray &method,
        const std::function<bool(const QByteArray &)> &also = [](const QByteArray &) { return true; });
    // The agent, registered, watches the buddy "customer": the party takes the subscription.
    bool watchCustomer(bool relayed, Subscription &subscription);
    // The party answers the agent's SUBSCRIBE of `event` with 200.
    bool acceptSubscribe(const QByteArray &event, Subscription &subscription);
    // Sends a NOTIFY of `subscription` with `body`: the agent's answer's status, or 0.
    int notify(Subscription &subscription, const QByteArray &contentType, const QByteArray &body);
    // A NOTIFY of `subscription` with `whole` broken so: answered as the row says.
    void notifyBroken(Subscription &subscription, const QByteArray &contentType, const QByteArray &whole,
                      const Break &broken);
    // The agent calls the party, whose answer names it a conference's focus: the focus's URI.
    QByteArray callFocus(const QUuid &account);
    // The party as the sender of its answers.
    HostileSeries::Target self() const;
    // The agent answers the party's OPTIONS and is offered a customer's call.
    void takesCustomerCall();

    QvSIP *m_engine = nullptr;
    std::unique_ptr<EngineLog> m_log;
    // Through the registrar: Kamailio and the party registered there, kept for every row.
    std::unique_ptr<SipRegistrar> m_registrar;
    std::unique_ptr<RawSipParty> m_registeredParty;
    // Straight: the party of the row.
    std::unique_ptr<RawSipParty> m_straightParty;
    RawSipParty *m_party = nullptr;
    quint16 m_agentPort = 0;
    // Where the party's messages go: the agent's port, or Kamailio's.
    quint16 m_sendPort = 0;
    int m_branch = 0;
};

void TestSipTypedBodies::init()
{
    m_engine = QvSIP::instance(nullptr);
    m_engine->setStackTimers(50, 0, 0);
    m_log = std::make_unique<EngineLog>(m_engine);
}

void TestSipTypedBodies::cleanup()
{
    delete m_engine;
    m_engine = nullptr;
    m_log.reset();
    m_straightParty.reset();
}

void TestSipTypedBodies::cleanupTestCase()
{
    m_registeredParty.reset();
    m_registrar.reset();
}

HostileSeries::Target TestSipTypedBodies::self() const
{
    HostileSeries::Target target;
    target.senderHost = m_party->address().toString();
    target.senderPort = m_party->port();
    return target;
}

bool TestSipTypedBodies::registerParty()
{
    if (m_registeredParty)
        return true;
    m_registrar = std::make_unique<SipRegistrar>();
    auto party = std::make_unique<RawSipParty>(false, QHostAddress(QHostAddress::LocalHost));
    if (!m_registrar->start(SipRegistrar::Udp) || !party->start())
        return false;
    SippScenario registration(QStringLiteral("register-uac.xml"));
    registration.setService(QStringLiteral("customer"));
    registration.setKey(QStringLiteral("domain"), Domain);
    registration.setKey(QStringLiteral("contact_port"), QString::number(party->port()));
    registration.setCredentials(QStringLiteral("customer"), SipRegistrar::password());
    if (!registration.startClient(m_registrar->port(SipRegistrar::Udp)) || !registration.waitPassed(TryWaitMs))
        return false;
    m_registeredParty = std::move(party);
    return true;
}

QByteArray TestSipTypedBodies::takeRequest(const QByteArray &method,
                                           const std::function<bool(const QByteArray &)> &also)
{
    const QByteArray agent = "127.0.0.1:" + QByteArray::number(m_agentPort);
    return m_party->take(
        [&](const QByteArray &m) { return m.startsWith(method + ' ') && m.contains(agent) && also(m); }, TryWaitMs);
}

QUuid TestSipTypedBodies::registerAgent(bool relayed)
{
    if (relayed && !registerParty())
        return QUuid();
    if (!relayed) {
        m_straightParty = std::make_unique<RawSipParty>(false, StraightParty);
        if (!m_straightParty->start())
            return QUuid();
    }
    m_party = relayed ? m_registeredParty.get() : m_straightParty.get();
    // What an earlier row's engine sent last.
    m_party->takeAll();
    m_engine->setTransport(QvSIP::UDP);
    // A port free when chosen may be another socket's by the time the stack binds it.
    for (int attempt = 0; attempt < 3 && !m_engine->isRunning(); ++attempt) {
        m_agentPort = FreePort::udp();
        m_engine->setSipPort(m_agentPort);
        m_engine->start();
    }
    if (!m_engine->isRunning())
        return QUuid();
    m_sendPort = relayed ? m_registrar->port(SipRegistrar::Udp) : m_agentPort;
    QSignalSpy registrations(m_engine, &QvSIP::registrationStateChanged);
    const QUuid account = m_engine->registerAccount(
        QStringLiteral("agent1"), SipRegistrar::password(), Domain, QStringLiteral("Agent One"), true,
        relayed ? m_registrar->proxy(SipRegistrar::Udp) : m_party->proxy(), 0, 300);
    if (!relayed) {
        const QByteArray request = takeRequest("REGISTER");
        if (request.isEmpty())
            return QUuid();
        m_party->send(HostileSeries::response(request, 200, "registrar", self(),
                                              {"Contact: " + SipDialog::header(request, "contact") + ";expires=300"}),
                      m_sendPort);
    }
    const bool registered =
        QTest::qWaitFor([&] { return !registrations.isEmpty(); }, TryWaitMs) && registrations.last().at(1).toBool();
    return registered ? account : QUuid();
}

bool TestSipTypedBodies::acceptSubscribe(const QByteArray &event, Subscription &subscription)
{
    const QByteArray request =
        takeRequest("SUBSCRIBE", [&](const QByteArray &m) { return SipDialog::header(m, "event") == event; });
    if (request.isEmpty())
        return false;
    subscription.callId = SipDialog::header(request, "call-id");
    subscription.agentFrom = SipDialog::header(request, "from");
    subscription.partyUri = SipDialog::uriOf(SipDialog::header(request, "to"));
    subscription.agentTarget = SipDialog::uriOf(SipDialog::header(request, "contact"));
    subscription.event = event;
    m_party->send(HostileSeries::response(request, 200, "server", self(), {"Expires: 600"}), m_sendPort);
    return !subscription.callId.isEmpty() && !subscription.agentTarget.isEmpty();
}

bool TestSipTypedBodies::watchCustomer(bool relayed, Subscription &subscription)
{
    if (registerAgent(relayed).isNull())
        return false;
    m_engine->addBuddy(QStringLiteral("customer"));
    return acceptSubscribe("presence", subscription);
}

int TestSipTypedBodies::notify(Subscription &subscription, const QByteArray &contentType, const QByteArray &body)
{
    const QByteArray cseq = QByteArray::number(++subscription.cseq) + " NOTIFY";
    const QByteArray party = m_party->address().toString().toLatin1() + ':' + QByteArray::number(m_party->port());
    const QByteArray request = "NOTIFY " + subscription.agentTarget + " SIP/2.0\r\nVia: SIP/2.0/UDP " + party
        + ";rport;branch=z9hG4bKnotify" + QByteArray::number(++m_branch) + "\r\nMax-Forwards: 70\r\nFrom: <"
        + subscription.partyUri + ">;tag=server\r\nTo: " + subscription.agentFrom
        + "\r\nCall-ID: " + subscription.callId + "\r\nCSeq: " + cseq + "\r\nContact: <sip:party@" + party
        + ">\r\nEvent: " + subscription.event + "\r\nSubscription-State: active;expires=600\r\nContent-Type: "
        + contentType + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    m_party->send(request, m_sendPort);
    const QByteArray answer = m_party->take(
        [&](const QByteArray &m) {
            return m.startsWith("SIP/2.0 ") && SipDialog::header(m, "cseq") == cseq
                && SipDialog::header(m, "call-id") == subscription.callId && SipDialog::statusOf(m) >= 200;
        },
        TryWaitMs);
    return SipDialog::statusOf(answer);
}

void TestSipTypedBodies::notifyBroken(Subscription &subscription, const QByteArray &contentType,
                                      const QByteArray &whole, const Break &broken)
{
    const QByteArray body = broken.from.isEmpty() ? whole : QByteArray(whole).replace(broken.from, broken.to);
    QVERIFY(body != whole || broken.from.isEmpty());
    QCOMPARE(notify(subscription, contentType, body), broken.status);
    QVERIFY2(!*broken.refusal || m_log->countContaining(QLatin1String(broken.refusal)) > 0, broken.refusal);
}

QByteArray TestSipTypedBodies::callFocus(const QUuid &account)
{
    const QUuid call = m_engine->makeCall(account, QStringLiteral("customer"), {}, {});
    if (call.isNull())
        return QByteArray();
    const QByteArray invite = takeRequest("INVITE");
    if (invite.isEmpty())
        return QByteArray();
    // Through the registrar the stack's SUBSCRIBE to the focus reaches the party as "customer".
    const QByteArray focus =
        "sip:customer@" + m_party->address().toString().toLatin1() + ':' + QByteArray::number(m_party->port());
    QByteArray answer = HostileSeries::response(invite, 200, "focus", self(), {"Contact: <" + focus + ">;isfocus"});
    answer.replace("Content-Length: 0\r\n\r\n",
                   "Content-Type: application/sdp\r\nContent-Length: " + QByteArray::number(PartySdp.size())
                       + "\r\n\r\n" + PartySdp);
    m_party->send(answer, m_sendPort);
    const QByteArray ack = takeRequest("ACK");
    return ack.isEmpty() ? QByteArray() : focus;
}

void TestSipTypedBodies::takesCustomerCall()
{
    HostileSeries::Target target;
    target.user = QStringLiteral("agent1");
    target.host = QStringLiteral("127.0.0.1");
    target.port = m_agentPort;
    target.transport = QStringLiteral("UDP");
    target.senderHost = m_party->address().toString();
    target.senderPort = m_party->port();
    m_party->send(HostileSeries::request(target, "OPTIONS", "Party"), m_agentPort);
    const QByteArray probe = m_party->take(
        [](const QByteArray &m) { return m.startsWith("SIP/2.0 ") && SipDialog::methodOf(m) == "OPTIONS"; }, TryWaitMs);
    QVERIFY2(probe.startsWith("SIP/2.0 200"), probe.left(200).constData());

    QSignalSpy incoming(m_engine, &QvSIP::incomingCall);
    QUdpSocket customer;
    QVERIFY(customer.bind(CustomerAddress));
    target.senderHost = CustomerAddress.toString();
    target.senderPort = customer.localPort();
    const QByteArray invite =
        HostileSeries::request(target, "INVITE", "Customer", {"Content-Type: application/sdp"}, PartySdp);
    QCOMPARE(customer.writeDatagram(invite, QHostAddress::LocalHost, m_agentPort), qint64(invite.size()));
    QTRY_COMPARE_WITH_TIMEOUT(incoming.size(), 1, TryWaitMs);
}

void TestSipTypedBodies::presenceNotices_data()
{
    addBreakRows(pidfBreaks());
}

// The agent watches a buddy's presence (the stack's own subscription of the
// buddy, a SUBSCRIBE of "presence" to its address through the account's
// proxy, here the party); the presence server notifies it with PIDF broken
// at each level.
void TestSipTypedBodies::presenceNotices()
{
    QFETCH(bool, relayed);
    QFETCH(int, row);
    const Break &broken = pidfBreaks().at(row);
    QSignalSpy presence(m_engine, &QvSIP::presenceChanged);
    Subscription subscription;
    QVERIFY(watchCustomer(relayed, subscription));
    notifyBroken(subscription, "application/pidf+xml", Pidf, broken);
    if (broken.from.isEmpty())
        QTRY_VERIFY(!presence.isEmpty() && presence.last().at(0).toString() == QStringLiteral("On Break"));
    takesCustomerCall();
}

void TestSipTypedBodies::conferenceNotices_data()
{
    addBreakRows(conferenceBreaks());
}

// The party answers the agent's call as a conference's focus (";isfocus" in
// its Contact): the stack subscribes to the conference ("conference" event)
// and reads the focus's conference-info, broken at each level, as it reads
// the conference's participants.
void TestSipTypedBodies::conferenceNotices()
{
    QFETCH(bool, relayed);
    QFETCH(int, row);
    const Break &broken = conferenceBreaks().at(row);
    const QUuid account = registerAgent(relayed);
    QVERIFY(!account.isNull());
    const QByteArray focus = callFocus(account);
    QVERIFY(!focus.isEmpty());
    Subscription subscription;
    QVERIFY(acceptSubscribe("conference", subscription));
    notifyBroken(subscription, "application/conference-info+xml", conferenceInfo(focus), broken);
    takesCustomerCall();
}

void TestSipTypedBodies::listsNoReaderTakes_data()
{
    QTest::addColumn<bool>("relayed");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("refusal");
    const QByteArray rlmi = XmlDeclaration
        + "<list xmlns=\"urn:ietf:params:xml:ns:rlmi\" uri=\"sip:buddies@vexto.test\" version=\"1\" "
          "fullState=\"true\"><resource><name>Customer</name>"
          "<instance id=\"i1\" state=\"active\" cid=\"pidf1@vexto.test\"/></resource></list>";
    const QByteArray related =
        "--rlmi-part\r\nContent-Type: application/rlmi+xml;charset=\"UTF-8\"\r\nContent-ID: <list@vexto.test>\r\n\r\n"
        + rlmi
        + "\r\n--rlmi-part\r\nContent-Type: application/pidf+xml;charset=\"UTF-8\"\r\nContent-ID: "
          "<pidf1@vexto.test>\r\n\r\n"
        + QByteArray(Pidf).replace("<basic>open</basic>", "<basic>soon</basic>") + "\r\n--rlmi-part--\r\n";
    const QByteArray resourceList = XmlDeclaration
        + "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\"><list>open text<entry/></list>"
          "</resource-lists>";
    for (const bool relayed : {false, true}) {
        const char *route = relayed ? "through the registrar" : "straight";
        // The stack's presence reader takes PIDF alone: anything else is a body it cannot read (488),
        // a multipart one whose parts give back the body received too.
        QTest::addRow("%s, RLMI list whose resource lacks its uri, in multipart/related", route)
            << relayed
            << QByteArray("multipart/related;type=\"application/rlmi+xml\";start=\"<list@vexto.test>\";"
                          "boundary=rlmi-part")
            << related << 488 << QString();
        QTest::addRow("%s, resource list with text where elements are", route)
            << relayed << QByteArray("application/resource-lists+xml") << resourceList << 488 << QString();
    }
}

// A presence server that notifies the agent's subscription of its buddy
// with a list (RLMI in multipart/related, resource lists): the stack reads
// lists only in a list subscription, which the engine never opens (its
// friend list has no list server), so nothing reads them.
void TestSipTypedBodies::listsNoReaderTakes()
{
    QFETCH(bool, relayed);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, refusal);
    Subscription subscription;
    QVERIFY(watchCustomer(relayed, subscription));
    QCOMPARE(notify(subscription, contentType, body), status);
    QVERIFY2(refusal.isEmpty() || m_log->countContaining(refusal) > 0, qPrintable(refusal));
    takesCustomerCall();
}

void TestSipTypedBodies::conferenceNoticeOutsideASubscription_data()
{
    QTest::addColumn<bool>("relayed");
    // The To tag a sender may write: none, one of its own, the message's (the
    // stack answers those 481 itself; the registrar takes a tagged request
    // for one of a dialog and never relays it).
    QTest::addColumn<QByteArray>("toTag");
    QTest::newRow("straight") << false << QByteArray();
    QTest::newRow("through the registrar") << true << QByteArray();
    QTest::newRow("a made-up To tag") << false << QByteArray("made-up");
    QTest::newRow("the message's tag") << false << QByteArray("message");
}

// A NOTIFY of "conference" outside any dialog, from a customer the agent's
// message still waits on (the customer answers it when it likes): the stack
// took the message's chat room for a group chat's and ended the process. It
// is refused 481 before the stack reads it.
void TestSipTypedBodies::conferenceNoticeOutsideASubscription()
{
    QFETCH(bool, relayed);
    QFETCH(QByteArray, toTag);
    const QUuid account = registerAgent(relayed);
    QVERIFY(!account.isNull());
    QVERIFY(m_engine->sendPager(account, QStringLiteral("customer"), QStringLiteral("hello")));
    const QByteArray message = takeRequest("MESSAGE");
    QVERIFY(!message.isEmpty());
    Subscription none;
    none.callId = "outside@" + m_party->address().toString().toLatin1();
    const QByteArray from = SipDialog::header(message, "from");
    none.agentFrom = "<" + SipDialog::uriOf(from) + ">";
    if (toTag == "message")
        none.agentFrom = from;
    else if (!toTag.isEmpty())
        none.agentFrom += ";tag=" + toTag;
    none.partyUri = SipDialog::uriOf(SipDialog::header(message, "to"));
    none.agentTarget =
        relayed ? "sip:agent1@" + Domain.toLatin1() : "sip:agent1@127.0.0.1:" + QByteArray::number(m_agentPort);
    none.event = "conference";
    QCOMPARE(notify(none, "application/conference-info+xml", conferenceInfo(none.partyUri)), 481);
    if (toTag.isEmpty())
        QVERIFY(m_log->countContaining(QStringLiteral("refused with 481: conference notice outside a subscription")) > 0);
    takesCustomerCall();
}

VEXTO_TEST_GUILESS_MAIN(TestSipTypedBodies)
#include "tst_siptypedbodies.moc"
