/*
 * Measures what each outside source does to the running program. start() launches the program
 * against the ShiftStage and records a provisioning row. run() then drives eight sources in a
 * fixed order, each for m_seconds, through drive(). drive() takes Figures before, loops the
 * source's step while pumping events, waits SettleMs, takes Figures again and stores a Row with
 * the source's own summary. Figures come from the log and data folders, the web profile and cache,
 * and the /proc resident memory of the program's process tree. header() and format() lay the rows
 * out as a fixed-width table.
 */
#include "sourcetable.h"

#include "chatwords.h"
#include "programhome.h"
#include "protocol/appidentity.h"
#include "protocol/localapiwords.h"
#include "protocol/routewords.h"
#include "shiftstage.h"
#include "sipflood.h"
#include "testhome.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QSslSocket>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>

#include <memory>
#include <vector>

namespace {

// Each login step (local servers, SIP registration, chat CONNECT) may take up to 90 s.
constexpr int LoginWaitMs = 90000;
// How long a drive's summary waits for a late sign, such as the agent joining a chat or the page's
// final report.
constexpr int WaitMs = 20000;
// After a drive the program may still write what it took in (a flood's count
// comes once it has been quiet for a second).
constexpr int SettleMs = 2000;
// Parallel local connections in each HTTP or web socket drive.
constexpr int Clients = 4;
// Requests are sent in pairs, so the outstanding count per connection climbs 0, 2, 4 and so on up
// to 64.
constexpr int PipelineDepth = 64;
// Messages a client sends in one turn at the most: where sending is slower
// than the rate (a loaded machine), the fixtures' servers still get their turn.
constexpr int TurnMessages = 100;

// Sums regular and hidden files at any depth below the folder without following symbolic links; a
// missing folder gives 0.
qint64 folderBytes(const QString &folder)
{
    qint64 total = 0;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        total += files.fileInfo().size();
    }
    return total;
}

// The children file exists per thread, so every thread under /proc/pid/task is read. An empty file
// splits into one empty entry, which parses as 0 and is then removed.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks + QStringLiteral("/") + task + QStringLiteral("/children"));
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray &child : file.readAll().simplified().split(' '))
                children << child.toLongLong();
        }
    }
    children.removeAll(0);
    return children;
}

qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = status.readAll();
    const int at = text.indexOf("VmRSS:");
    // A line such as "VmRSS:   12345 kB" is cut after the label up to the end of the line,
    // trimmed, and its first word is taken as KiB. A missing process or line gives 0.
    return at < 0 ? 0 : text.mid(at + 6, text.indexOf('\n', at) - at - 6).trimmed().split(' ').first().toLongLong();
}

// The process and its descendants.
QList<qint64> processTree(qint64 pid)
{
    QList<qint64> tree{pid};
    for (const qint64 child : childrenOf(pid))
        tree << processTree(child);
    // Depth-first with the given pid first; measure() relies on that order for the program's own
    // figure.
    return tree;
}

QString sizeText(qint64 bytes)
{
    // Below 1 MiB the size is shown in whole KiB, truncated (1535 bytes shows as 1 KiB); from 1
    // MiB up it is shown in MiB to one decimal (1572864 bytes shows as 1.5 MiB).
    return bytes < (qint64(1) << 20) ? QStringLiteral("%1 KiB").arg(bytes >> 10)
                                     : QStringLiteral("%1 MiB").arg(double(bytes) / (1 << 20), 0, 'f', 1);
}

QString change(qint64 before, qint64 after)
{
    return QStringLiteral("%1 -> %2").arg(sizeText(before), sizeText(after));
}

void spin()
{
    // Handles pending events for at most 5 ms, so a drive loop lets the fixtures' servers and
    // sockets work between steps.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A caller's page that writes its console (half the lines dressed as the page
// automation's) and its storage (localStorage, then 4 MiB IndexedDB blobs) as
// fast as it can for `seconds`, reporting what it did every second and at the end.
QByteArray storingPage(int seconds)
{
    // The duration goes into the script as milliseconds, and each line pair adds one to lines,
    // which drivePage doubles. localStorage takes up to 4096 items and stops quietly at the first
    // error. Blobs are then stored one transaction at a time, and an aborted one is retried after
    // 100 ms.
    return QByteArrayLiteral(R"(<!DOCTYPE html><html><head><title>Store</title></head><body><script>
const stop = Date.now() + )") + QByteArray::number(seconds * 1000) + QByteArrayLiteral(R"(;
const text = 'x'.repeat(1500);
let lines = 0, stored = 0, reported = Date.now();
const report = (end) => fetch('/report?lines=' + lines + '&stored=' + stored + end);
function burst() {
  const end = Date.now() + 50;
  while (Date.now() < end) { console.log('QvRPA-Script | ' + lines + ' ' + text); console.log(text); ++lines; }
  if (Date.now() >= stop) return report('&done=1');
  if (Date.now() - reported >= 1000) { reported = Date.now(); report(''); }
  setTimeout(burst, 0);
}
try { for (let i = 0; i < 4096; ++i) localStorage.setItem('k' + i, text.repeat(4)); } catch (e) {}
const opening = indexedDB.open('fill', 1);
opening.onupgradeneeded = () => opening.result.createObjectStore('blobs');
opening.onsuccess = () => {
  const db = opening.result;
  const next = () => {
    if (Date.now() >= stop) return;
    const writing = db.transaction('blobs', 'readwrite');
    writing.objectStore('blobs').put(new Blob([new Uint8Array(4 << 20).fill(stored & 255)]), 'b' + stored);
    writing.oncomplete = () => { ++stored; next(); };
    writing.onabort = () => setTimeout(next, 100);
  };
  next();
};
burst();
</script></body></html>)");
}

QByteArray savedNotification(qint64 number)
{
    // The number keeps each message text distinct, for example "Outside 7".
    const QJsonObject payload{{QLatin1String(RouteWord::MessageKey), QStringLiteral("Outside %1").arg(number)},
                              {QLatin1String(RouteWord::SaveMessage), true}};
    return QJsonDocument(QJsonObject{{QLatin1String(LocalApi::EventClassKey), QLatin1String(RouteWord::NotificationClass)},
                                     {QLatin1String(LocalApi::EventNameKey), QLatin1String(RouteWord::Message)},
                                     {QLatin1String(LocalApi::PayloadKey), payload}})
        .toJson(QJsonDocument::Compact);
}

// A saved notification, then a path nobody serves: what local programs send most.
QByteArray httpRequests(qint64 number)
{
    const QByteArray body = savedNotification(number);
    // Two pipelined HTTP/1.1 requests go in one write. Content-Length is the byte size of the
    // compact JSON, so the GET follows the body directly and each call expects two answers.
    return "POST /notification HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body
        + "GET /nobody HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

std::unique_ptr<QTcpSocket> localConnection(bool secure)
{
    // Plain sockets go to the local HTTP port; secure ones go to the HTTPS port without checking
    // the program's certificate. Both connect asynchronously, so callers check writable() before
    // sending.
    if (!secure) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress(QHostAddress::LocalHost), LocalApi::HttpPort);
        return socket;
    }
    auto socket = std::make_unique<QSslSocket>();
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), LocalApi::HttpsPort);
    return socket;
}

// A secure socket takes requests once its handshake is done.
bool writable(QTcpSocket *socket)
{
    const auto *secure = qobject_cast<QSslSocket *>(socket);
    // A QSslSocket reaches ConnectedState before its handshake ends, so isEncrypted() is what
    // decides.
    return secure ? secure->isEncrypted() : socket->state() == QAbstractSocket::ConnectedState;
}

} // namespace

SourceTable::SourceTable(ShiftStage &stage, int seconds)
    : m_stage(stage)
    , m_seconds(seconds)
{
}

SourceTable::~SourceTable()
{
    ProgramHome::stop(m_program);
}

QString SourceTable::start(const QString &program)
{
    // The figures are taken before launch, so the provisioning row shows what login alone added.
    const Figures before = measure();
    // Standard error is discarded so nothing builds up in an unread pipe.
    m_program.setStandardErrorFile(QProcess::nullDevice());
    m_program.start(program, m_stage.programArguments());
    // Each failed wait returns the name of the missing step for the caller to report; an empty
    // string means login succeeded.
    const QString sockets = ProgramHome::servingAddress(LoginWaitMs);
    if (sockets.isEmpty())
        return QStringLiteral("its local servers");
    if (!QTest::qWaitFor([this] { return m_stage.agentRegistered(); }, LoginWaitMs))
        return QStringLiteral("its SIP registration");
    // The first CONNECT frame on the chat main path shows the program has opened its chat link.
    if (m_stage.chat.waitForFrame(ChatServer::mainPath(), "CONNECT", 1, LoginWaitMs).isEmpty())
        return QStringLiteral("its chat link");
    // Started with -m, the program's web socket server has a port of its own.
    m_socketPort = quint16(QUrl(sockets).port());
    // Gives the program time to write out what login produced before the figures are taken again.
    QTest::qWait(SettleMs);
    m_rows << Row{QStringLiteral("provisioning"),
                  QStringLiteral("the profile, %1 request(s): asked at login only").arg(m_stage.provisioning.requests().size()),
                  before, measure()};
    return QString();
}

// The sources run one after another in this order, so each row's before figures include whatever
// the earlier sources left behind.
void SourceTable::run()
{
    drivePage();
    driveSip("MESSAGE");
    driveSip("INVITE");
    driveChat();
    driveCrm();
    driveHttp(false);
    driveHttp(true);
    driveWebSocket();
}

SourceTable::Figures SourceTable::measure() const
{
    Figures figures;
    const QString logs = ProgramHome::logFolder();
    // Only files directly in the log folder count; each line carrying the marker that storingPage
    // puts on half its lines adds one to consoleLines.
    for (const QFileInfo &file : QDir(logs).entryInfoList(QDir::Files)) {
        figures.logBytes += file.size();
        figures.largestLogFileBytes = qMax(figures.largestLogFileBytes, file.size());
        QFile log(file.filePath());
        if (log.open(QIODevice::ReadOnly))
            figures.consoleLines += log.readAll().count("QvRPA-Script |");
    }
    const QString data = ProgramHome::dataFolder();
    const QString profile = data + QStringLiteral("/QtWebEngine");
    // Web bytes are the QtWebEngine profile under the data folder plus the application's cache
    // folder in the test home.
    figures.webBytes = folderBytes(profile)
        + folderBytes(TestHome::current()->appCacheDir(QLatin1String(AppIdentity::Organization),
                                                       QLatin1String(AppIdentity::Application)));
    // The profile and log bytes are taken out of the data folder's total, so each is counted only
    // once.
    figures.dataBytes = folderBytes(data) - folderBytes(profile) - figures.logBytes;
    // Once the program has ended, only the folder figures are filled and the process and memory
    // figures stay at their defaults.
    if (m_program.state() != QProcess::Running)
        return figures;
    const QList<qint64> processes = processTree(m_program.processId());
    figures.processes = processes.size();
    // processTree lists the program first, so its own resident size is that of processes.first().
    figures.programResidentKiB = residentKiB(processes.first());
    for (const qint64 process : processes)
        figures.residentKiB += residentKiB(process);
    return figures;
}

void SourceTable::drive(const QString &source, const std::function<bool()> &step, const std::function<QString()> &did)
{
    const Figures before = measure();
    QElapsedTimer clock;
    clock.start();
    // Stops after m_seconds or as soon as step() returns false, with spin() between steps.
    while (clock.elapsed() < m_seconds * 1000 && step())
        spin();
    // Lets the program write out what it took in (a flood's count, for instance) before the after
    // figures.
    QTest::qWait(SettleMs);
    // Braced initializers are evaluated left to right, so did() runs before measure() and its
    // cleanup, such as hang-ups or closed clients, shows in the after figures.
    m_rows << Row{source, did(), before, measure()};
}

void SourceTable::drivePage()
{
    const QByteArray page = storingPage(m_seconds);
    // Only ticket=store gets the storing page; other caller pages, such as those from the CRM
    // drive's crm-N tickets, get a plain page titled Caller.
    m_stage.web.setRoute(QStringLiteral("/page"), [page](const WebFixture::Request &request) {
        if (QUrlQuery(request.target).queryItemValue(QStringLiteral("ticket")) == QLatin1String("store"))
            return WebFixture::html(page);
        return WebFixture::html("<!DOCTYPE html><html><head><title>Caller</title></head><body>Caller</body></html>");
    });
    m_stage.web.setRoute(QStringLiteral("/report"), [](const WebFixture::Request &) { return WebFixture::html("ok"); });
    // The X-ticket header reaches the popped URL through {{X-ticket}}, which selects the storing
    // page.
    m_stage.ringAgent({{QStringLiteral("X-ticket"), QStringLiteral("store")}});
    // isReport(false) is true once any report has arrived; isReport(true) also needs the latest
    // report to carry done.
    const auto isReport = [this](bool last) {
        const QList<WebFixture::Request> reports = m_stage.web.requestsFor(QStringLiteral("/report"));
        return !reports.isEmpty() && (!last || QUrlQuery(reports.last().target).hasQueryItem(QStringLiteral("done")));
    };
    bool hungUp = false;
    // Once the page has been popped, the call ends: its session would cover the home browser,
    // whose hidden pages are frozen.
    drive(QStringLiteral("page"),
          [&] {
              // The first report shows the page is running, so the call is hung up once and the
              // page goes on storing.
              if (!hungUp && isReport(false)) {
                  m_stage.caller.hangUp();
                  hungUp = true;
              }
              return true;
          },
          [&] {
              // The page stops by itself after m_seconds; the summary waits up to WaitMs more for
              // its done report.
              const bool finished = QTest::qWaitFor([&] { return isReport(true); }, WaitMs);
              m_stage.caller.hangUp();
              if (!isReport(false))
                  return QStringLiteral("the caller's page did not report");
              const QUrlQuery report(m_stage.web.requestsFor(QStringLiteral("/report")).last().target);
              // lines counts line pairs, so it is doubled to give all console lines; 5000 pairs
              // show as 10000 lines.
              return QStringLiteral("console: %1 lines (half the automation's); storage: localStorage, %2 x 4 MiB "
                                    "IndexedDB%3")
                  .arg(report.queryItemValue(QStringLiteral("lines")).toInt() * 2)
                  .arg(report.queryItemValue(QStringLiteral("stored")))
                  .arg(finished ? QString() : QStringLiteral(" (its last report; stopped before its end)"));
          });
}

void SourceTable::driveSip(const QByteArray &method)
{
    HostileSeries::Target target;
    target.user = QStringLiteral("agent1");
    target.host = QStringLiteral("127.0.0.1");
    // The agent's SIP port is read back from the profile, the value start() chose.
    target.port = quint16(m_stage.account().value(QStringLiteral("call")).toObject().value(QStringLiteral("sip_port")).toInt());
    target.transport = QStringLiteral("UDP");
    // The requests come from a loopback address other than the one the stage's servers use.
    target.senderHost = QStringLiteral("127.0.0.2");
    SipFlood flood(target, method, 5000);
    flood.start();
    // The step does nothing itself: the flood started above goes on while the loop pumps events.
    drive(QStringLiteral("callers (SIP %1)").arg(QString::fromLatin1(method)), [] { return true; },
          [&] {
              flood.finish();
              QStringList answers;
              const QHash<int, int> byStatus = flood.answers();
              for (auto it = byStatus.cbegin(); it != byStatus.cend(); ++it)
                  answers << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
              // Sorted as text so the statuses appear in a stable order, for example "200 x12, 486
              // x3".
              answers.sort();
              return QStringLiteral("%1 %2s from another address (%3)")
                  .arg(flood.sent())
                  .arg(QString::fromLatin1(method), answers.join(QStringLiteral(", ")));
          });
}

void SourceTable::driveChat()
{
    bool joined = false;
    const QMetaObject::Connection joining =
        QObject::connect(&m_stage, &ShiftStage::agentJoinedChat, [&joined] { joined = true; });
    m_stage.offerChat(QLatin1String(ShiftStage::CustomerName));
    // If the agent did not join within WaitMs, joined stays false; the step then sends nothing and
    // ends the drive at once.
    joined = QTest::qWaitFor([&joined] { return joined; }, WaitMs);
    QObject::disconnect(joining);
    const QString text(1000, QLatin1Char('m'));
    QElapsedTimer clock;
    clock.start();
    qint64 said = 0;
    // 1,000 messages a second: faster, they would only wait in the fixture's own buffer.
    drive(QStringLiteral("chat server"),
          [&] {
              // said trails the elapsed milliseconds, giving 1,000 messages a second, with at most
              // TurnMessages per step. After a 300 ms stall, the 300 owed messages go out over
              // three steps.
              for (int turn = 0; joined && said < clock.elapsed() && turn < TurnMessages; ++turn, ++said)
                  m_stage.customerSays(text);
              return joined;
          },
          [&] {
              // A ChatEnded frame on the session path ends the chat once the drive is over.
              m_stage.chat.push(ChatServer::sessionPath(), ChatServer::frame(QLatin1String(ChatWords::ChatEnded)));
              return joined ? QStringLiteral("%1 messages of 1,000 characters in one chat").arg(said)
                            : QStringLiteral("the chat was not joined");
          });
}

void SourceTable::driveCrm()
{
    CrmFixture::TokenScript failing;
    failing.reply = CrmFixture::TokenReply::FailedToGenerate;
    // Every token request is answered with a failure that asks for a retry after 1 ms.
    failing.retryInMs = 1;
    m_stage.crm.setTokenScript(failing);
    const int tokensBefore = m_stage.crm.tokenRequests().size();
    const int bridgeBefore = m_stage.crm.bridgeRequests().size();
    int calls = 0;
    // Invalid while no call is ringing; started when a call is placed.
    QElapsedTimer ringing;
    // Each call sets off the connector's notifications, each answered INVALID_TOKEN, each a token request;
    // the next rings once the last has ended. A call is hung up once answered: a hang-up crossing the
    // answer has crashed the customer's phone.
    drive(QStringLiteral("CRM server"),
          [&] {
              // A ringing call is hung up once it is answered, or after 10 s without an answer.
              if (ringing.isValid() && (m_stage.caller.talking() || ringing.elapsed() > 10000)) {
                  m_stage.caller.hangUp();
                  ringing.invalidate();
              }
              // A new call goes out only when none is live; four InvalidToken bridge replies are
              // queued before it rings.
              if (!ringing.isValid() && m_stage.caller.liveCalls() == 0) {
                  for (int i = 0; i < 4; ++i)
                      m_stage.crm.queueBridgeReply(CrmFixture::BridgeReply::InvalidToken);
                  // Each call gets a distinct crm-N ticket, so drivePage's route serves it the
                  // plain page.
                  m_stage.ringAgent({{QStringLiteral("X-ticket"), QStringLiteral("crm-%1").arg(++calls)}});
                  ringing.start();
              }
              return true;
          },
          [&] {
              m_stage.caller.hangUp();
              // Restores the default token script for later drives.
              m_stage.crm.setTokenScript(CrmFixture::TokenScript());
              // The counts are differences from the values taken before the drive.
              return QStringLiteral("%1 calls; INVALID_TOKEN to PhoneBridge, FAILED_TO_GENERATE_TOKEN (retry in 1 ms): "
                                    "%2 token, %3 PhoneBridge requests")
                  .arg(calls)
                  .arg(m_stage.crm.tokenRequests().size() - tokensBefore)
                  .arg(m_stage.crm.bridgeRequests().size() - bridgeBefore);
          });
}

void SourceTable::driveHttp(bool secure)
{
    struct Client {
        std::unique_ptr<QTcpSocket> socket;
        int waiting = 0;
    };
    // All clients start empty, so the first step connects each one.
    std::vector<Client> clients(Clients);
    qint64 sent = 0;
    qint64 answered = 0;
    int connections = 0;
    // Each connection keeps PipelineDepth requests unanswered: as fast as the server answers.
    drive(secure ? QStringLiteral("local clients (HTTPS)") : QStringLiteral("local clients (HTTP)"),
          [&] {
              for (Client &client : clients) {
                  // A missing or dropped connection is replaced by a fresh one with its waiting
                  // count reset to 0; connections counts every one opened.
                  if (!client.socket || client.socket->state() == QAbstractSocket::UnconnectedState) {
                      client = {localConnection(secure), 0};
                      ++connections;
                  }
                  // Counting the status lines in what has arrived gives the answers received since
                  // the last step.
                  const int answers = int(client.socket->readAll().count("HTTP/1.1 "));
                  client.waiting -= answers;
                  answered += answers;
                  // Tops the connection up to PipelineDepth outstanding requests, two per write:
                  // with 60 waiting, two more writes bring it to 64. sent also serves as the
                  // notification number.
                  for (; writable(client.socket.get()) && client.waiting < PipelineDepth; client.waiting += 2, sent += 2)
                      client.socket->write(httpRequests(sent));
              }
              return true;
          },
          [&] {
              // Destroying the sockets closes every connection before the after figures are taken.
              clients.clear();
              return QStringLiteral("%1 requests (saved notifications, an unknown path), %2 answered, on %3 connections")
                  .arg(sent)
                  .arg(answered)
                  .arg(connections);
          });
}

void SourceTable::driveWebSocket()
{
    std::vector<std::unique_ptr<QWebSocket>> clients;
    qint64 sent = 0;
    int connections = 0;
    QElapsedTimer clock;
    clock.start();
    // The web socket port is the one start() read from the serving address.
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1/").arg(m_socketPort));
    // 20,000 messages a second in all: a client has no backlog to read here.
    drive(QStringLiteral("local clients (web socket)"),
          [&] {
              // Creates the slots on the first step; later steps keep the existing clients.
              clients.resize(Clients);
              for (auto &client : clients) {
                  // Closed or never-opened clients are replaced. open() is asynchronous, so a new
                  // client sends nothing until a later step finds it connected.
                  if (!client || client->state() == QAbstractSocket::UnconnectedState) {
                      client = std::make_unique<QWebSocket>();
                      client->open(url);
                      ++connections;
                  }
              }
              for (auto &client : clients) {
                  // sent trails 20 messages per elapsed millisecond across all clients, with at
                  // most TurnMessages per client per step.
                  for (int turn = 0; client->state() == QAbstractSocket::ConnectedState && sent < clock.elapsed() * 20
                       && turn < TurnMessages;
                       ++turn, ++sent)
                      client->sendTextMessage(QString::fromUtf8(savedNotification(sent)));
              }
              return true;
          },
          [&] {
              clients.clear();
              return QStringLiteral("%1 saved notifications on %2 connections").arg(sent).arg(connections);
          });
}

QString SourceTable::header()
{
    // Negative widths pad on the right, so each column is left-aligned at the same width format()
    // uses.
    return QStringLiteral("%1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 | %9")
        .arg(QStringLiteral("source"), -26)
        .arg(QStringLiteral("log folder"), -22)
        .arg(QStringLiteral("data folder"), -22)
        .arg(QStringLiteral("web profile"), -22)
        .arg(QStringLiteral("resident, all processes"), -24)
        .arg(QStringLiteral("resident, the program"), -22)
        .arg(QStringLiteral("processes"), -9)
        .arg(QStringLiteral("console lines"), -13)
        .arg(QStringLiteral("what it did"));
}

QString SourceTable::format(const Row &row)
{
    // The resident figures are in KiB and are shifted left by 10 into bytes for sizeText; 2048 KiB
    // becomes 2097152 bytes and shows as 2.0 MiB.
    return QStringLiteral("%1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 | %9")
        .arg(row.source, -26)
        .arg(change(row.before.logBytes, row.after.logBytes), -22)
        .arg(change(row.before.dataBytes, row.after.dataBytes), -22)
        .arg(change(row.before.webBytes, row.after.webBytes), -22)
        .arg(change(row.before.residentKiB << 10, row.after.residentKiB << 10), -24)
        .arg(change(row.before.programResidentKiB << 10, row.after.programResidentKiB << 10), -22)
        .arg(QStringLiteral("%1 -> %2").arg(row.before.processes).arg(row.after.processes), -9)
        .arg(QStringLiteral("%1 -> %2").arg(row.before.consoleLines).arg(row.after.consoleLines), -13)
        .arg(row.did);
}
