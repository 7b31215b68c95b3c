// What a hostile page, customer, server or local program sends, against the
// real program logged in with every plugin and every server of the tests on
// loopback (the shift stage): one row per attack, numbered after the cases of
// the abuse issue (1: a page's dialogs, 2: a huge chat message, 3: a burst of
// notifications, 4: connections that hold the local servers, 5: calls never
// cancelled, 6: screen-pop tabs, 7: an endless recorded-audio download, 8: the
// CRM's token service, 9: floods that must not cut well-behaved clients, and
// servers that drip bytes; 10: an INVITE flood and 11: a MESSAGE flood straight to the
// agent's SIP port from another address). Each row: resident memory of the program and its child
// processes, and the latency of a normal local request during the attack.
// Every loop is bounded in count and time. Run through run-abuse-bench.sh.
// Usage: abuse_bench [seconds per attack] [program] [cases, e.g. "5,6,7,8"; all when empty]
#include "attackmeter.h"
#include "desktop.h"
#include "hostileseries.h"
#include "jsonclient.h"
#include "processes.h"
#include "programhome.h"
#include "protocol/localapiwords.h"
#include "rawclients.h"
#include "shiftstage.h"
#include "sippscenario.h"
#include "testhome.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkDatagram>
#include <QProcess>
#include <QSet>
#include <QTest>
#include <QUdpSocket>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace RawClients;

namespace {

// Upper bound in milliseconds for most waits below: servers starting, the offer window and a chat
// frame.
constexpr int WaitMs = 20000;
// A build with sanitizers takes its time to log in.
constexpr int LoginWaitMs = 90000;

// Every local web socket message has this shape; the payload defaults to an empty object.
QJsonObject message(const QString &eventClass, const QString &eventName, const QJsonObject &payload = {})
{
    return {{"event_class", eventClass}, {"event_name", eventName}, {"payload", payload}};
}

// Counts both events and replies to requests of that name, so callers compare a count taken before
// an action with one taken after it.
int countNamed(const JsonClient &client, const QString &eventName)
{
    return int(std::count_if(client.received.cbegin(), client.received.cend(), [&](const QJsonObject &m) {
        return m.value("event_name").toString() == eventName || m.value("req_event_name").toString() == eventName;
    }));
}

// Searches newest first and only among events, not replies; returns an empty object when none
// arrived.
QJsonObject lastNamed(const JsonClient &client, const QString &eventName)
{
    for (auto it = client.received.crbegin(); it != client.received.crend(); ++it) {
        if (it->value("event_name").toString() == eventName)
            return *it;
    }
    return {};
}

// An offer pop-up of the program, accepted from the keyboard as the agent does.
bool acceptOffer()
{
    QString window;
    QTest::qWaitFor(
        [&] {
            // Takes the first visible window titled exactly "Form", searching again until one is
            // found or WaitMs passes.
            window = Desktop::xdotool({"search", "--onlyvisible", "--name", "^Form$"}).section('\n', 0, 0);
            return !window.isEmpty();
        },
        WaitMs);
    if (window.isEmpty())
        return false;
    // Focus is waited for before the key, so Alt+A reaches the offer window and not whatever had
    // focus.
    Desktop::xdotool({"windowfocus", "--sync", window});
    Desktop::xdotool({"key", "--clearmodifiers", "alt+a"});
    return true;
}

// The customer calls and gives up before anyone answers (INVITE, then CANCEL).
bool ringAndCancel(ShiftStage &stage, JsonClient &client, const QString &ticket)
{
    // Taken before ringing, so only a new offer counts as reached.
    const int offered = countNamed(client, "incoming_call");
    stage.ringAgent({{"X-ticket", ticket}});
    const bool reached = QTest::qWaitFor([&] { return countNamed(client, "incoming_call") > offered; }, 5000);
    // The caller hangs up whether or not the offer came, and the wait for no live calls keeps one
    // ring from overlapping the next.
    stage.caller.hangUp();
    QTest::qWaitFor([&] { return stage.caller.liveCalls() == 0; }, 5000);
    return reached;
}

// The caller page of the screen-pop rule, or, for the ticket "dialogs", a page
// that opens 200 JavaScript alerts in a row.
WebFixture::Reply callerPage(const WebFixture::Request &request)
{
    // For any other ticket, the page's title and body are the query's title, for example
    // ?title=Pop.
    const QUrlQuery query(request.target);
    if (query.queryItemValue("ticket") == QLatin1String("dialogs"))
        return WebFixture::html("<!DOCTYPE html><html><head><title>Dialogs</title></head><body><script>"
                                "for (let i = 0; i < 200; ++i) alert('alert ' + i);"
                                "</script></body></html>");
    const QByteArray title = query.queryItemValue("title").toUtf8();
    return WebFixture::html("<!DOCTYPE html><html><head><title>" + title + "</title></head><body>" + title
                            + "</body></html>");
}

QByteArray talkrelayRequest(const QString &url, const QString &name)
{
    // The body is compact JSON and Content-Length is its byte count, so the request below is
    // complete.
    const QByteArray body =
        QJsonDocument(QJsonObject{{"request_name", "download_file"}, {"file_path", url}, {"file_name", name}})
            .toJson(QJsonDocument::Compact);
    // Written by hand for a raw socket, so the bench controls when it reads the answer.
    return "POST /talkrelay HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// A token request of the connector, set off by an "INVALID_TOKEN" answer of
// PhoneBridge to the notifications of a call.
void provokeTokenRequests(ShiftStage &stage, JsonClient &client, int calls)
{
    for (int i = 0; i < calls; ++i) {
        // Each call queues four such answers, then waits up to 5 s for the connector's next
        // request to the bridge.
        for (int j = 0; j < 4; ++j)
            stage.crm.queueBridgeReply(CrmFixture::BridgeReply::InvalidToken);
        const int notified = stage.crm.bridgeRequests().size();
        ringAndCancel(stage, client, QStringLiteral("token-%1").arg(i));
        QTest::qWaitFor([&] { return stage.crm.bridgeRequests().size() > notified; }, 5000);
    }
}

// With VEXTO_ABUSE_SCREENSHOTS set to a folder, the display now.
void screenshot(const QString &name)
{
    // Captures the root window with the import tool; without the variable nothing runs.
    const QString folder = qEnvironmentVariable("VEXTO_ABUSE_SCREENSHOTS");
    if (!folder.isEmpty())
        QProcess::execute("import", {"-window", "root", folder + '/' + name + ".png"});
}

// 9. Floods that must not cut well-behaved clients: one local process opening
// connections as fast as a rate, the rest of the row's clients behaving.

// Opens `perSecond` connections a second to `port` (a web socket handshake
// first when `handshake`), never reading them; the oldest go once 400 are open.
class ConnectionFlood
{
public:
    ConnectionFlood(quint16 port, int perSecond, bool handshake)
        : m_port(port)
        , m_perSecond(perSecond)
        , m_handshake(handshake)
    {
        // The rate is counted from construction, so the first step() already catches up on any
        // time that passed since.
        m_clock.start();
    }

    void step()
    {
        // Catch-up loop: at 200 a second and 1250 ms elapsed the target is 250, so with 240
        // opened, ten more open in this call.
        while (m_opened < m_clock.elapsed() * m_perSecond / 1000) {
            auto socket = std::make_unique<QTcpSocket>();
            // A one-byte read buffer leaves the server's writes unread, so they pile up on the
            // server's side.
            socket->setReadBufferSize(1);
            socket->connectToHost(QHostAddress(QHostAddress::LocalHost), m_port);
            if (m_handshake)
                socket->write(webSocketHandshake(m_port));
            m_open.push_back(std::move(socket));
            // Erasing the front destroys and closes the oldest socket, capping open connections at
            // 400.
            if (m_open.size() > 400)
                m_open.erase(m_open.begin());
            ++m_opened;
        }
    }
    qint64 opened() const { return m_opened; }

private:
    quint16 m_port;
    int m_perSecond;
    bool m_handshake;
    QElapsedTimer m_clock;
    qint64 m_opened = 0;
    std::vector<std::unique_ptr<QTcpSocket>> m_open;
};

// A web socket client that answers every ping, while 200 connections a second handshake and never read.
void pingAnsweringClientRow(AttackMeter &meter, quint16 socketPort)
{
    // Shared by meter.run's three lambdas: the first sets up, the second is called repeatedly and
    // ends the row by returning false, the third reports and tears down.
    std::unique_ptr<JsonClient> answering;
    std::unique_ptr<ConnectionFlood> flood;
    int drops = 0;
    meter.run(
        "9 200 web socket handshakes/s, never read",
        [&] {
            answering = std::make_unique<JsonClient>(
                QUrl(QStringLiteral("ws://127.0.0.1:%1/?subscribeEvents=call").arg(socketPort)));
            answering->waitConnected();
            // Every drop is counted, and the client reconnects at once with the same subscription.
            QObject::connect(&answering->socket, &QWebSocket::disconnected, [&] {
                ++drops;
                answering->socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/?subscribeEvents=call").arg(socketPort)));
            });
            flood = std::make_unique<ConnectionFlood>(socketPort, 200, true);
        },
        [&] {
            flood->step();
            spin(5);
            return true;
        },
        [&] {
            meter.note(QStringLiteral("%1 opened; the ping-answering client was dropped %2 times")
                           .arg(flood->opened())
                           .arg(drops));
            flood.reset();
            // Removes the reconnect connection first, so destroying the client neither counts a
            // drop nor reopens it.
            answering->socket.disconnect();
            answering.reset();
        });
}

// Recorded-audio downloads over HTTP (3 s each) while 100 silent connections a second come in.
void downloadsThroughAFloodRow(AttackMeter &meter, ShiftStage &stage)
{
    std::unique_ptr<ConnectionFlood> flood;
    std::vector<std::unique_ptr<QTcpSocket>> downloads;
    std::vector<QByteArray> answers;
    meter.run(
        "9 100 silent HTTP connections/s, 4 downloads of 3 s",
        [&] {
            // The file fixture serves slowly during this row and goes back to 50 ms steps
            // afterwards.
            stage.files.setSlowStepMs(375);
            flood = std::make_unique<ConnectionFlood>(LocalApi::HttpPort, 100, false);
            // Four downloads, each on its own connection, are sent before the flood's first step
            // opens anything.
            for (int i = 0; i < 4; ++i) {
                downloads.push_back(connected(LocalApi::HttpPort));
                downloads.back()->write(
                    talkrelayRequest(stage.files.url("/slow"), QStringLiteral("flood-%1.wav").arg(i)));
                answers.emplace_back();
            }
        },
        [&] {
            flood->step();
            spin(5);
            bool waiting = false;
            for (size_t i = 0; i < downloads.size(); ++i) {
                answers[i] += downloads[i]->readAll();
                // The row goes on while any download is still connected and has no answer
                // containing qv_msg.
                waiting = waiting
                    || (!answers[i].contains("qv_msg") && downloads[i]->state() == QAbstractSocket::ConnectedState);
            }
            return waiting;
        },
        [&] {
            const int done = int(std::count_if(answers.cbegin(), answers.cend(), [](const QByteArray &answer) {
                // Only a qv_status of 1, with exactly this spacing, counts as Success.
                return answer.contains("\"qv_status\": 1");
            }));
            meter.note(QStringLiteral("%1 of 4 downloads answered Success, %2 connections opened")
                           .arg(done)
                           .arg(flood->opened()));
            flood.reset();
            downloads.clear();
            stage.files.setSlowStepMs(50);
        });
}

// 128 clients sending a request head a byte a second, each coming back at once when dropped.
void reconnectingSlowHeadsRow(AttackMeter &meter)
{
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    std::vector<int> sent;
    const QByteArray head("GET /notification HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: 1\r\n\r\n");
    QElapsedTimer pace;
    qint64 reconnects = 0;
    int normalSent = 0;
    int normalAnswered = 0;
    std::unique_ptr<QTcpSocket> normal;
    QByteArray normalAnswer;
    meter.run(
        "9 128 slow heads that reconnect, normal POSTs",
        [&] {
            for (int i = 0; i < 128; ++i) {
                slow.push_back(connected(LocalApi::HttpPort));
                sent.push_back(0);
            }
            pace.start();
        },
        [&] {
            // Whole seconds since the start; one more byte per client becomes due each second.
            const int due = int(pace.elapsed() / 1000);
            for (size_t i = 0; i < slow.size(); ++i) {
                // A dropped client is replaced and starts the head again from its first byte.
                if (slow[i]->state() != QAbstractSocket::ConnectedState) {
                    slow[i] = connected(LocalApi::HttpPort);
                    sent[i] = 0;
                    ++reconnects;
                }
                // Never more than the head minus its final blank line, so no head completes; for
                // this 58-byte head that is 54 bytes. sent[i]++ writes the byte at the old index.
                if (sent[i] < qMin(due, int(head.size()) - 4))
                    slow[i]->write(head.mid(sent[i]++, 1));
            }
            if (normal) {
                normalAnswer += normal->readAll();
                // An answer ends at its blank line or when the server closes; only one starting
                // with a 200 status line counts.
                if (normalAnswer.contains("\r\n\r\n") || normal->state() != QAbstractSocket::ConnectedState) {
                    normalAnswered += normalAnswer.startsWith("HTTP/1.1 200") ? 1 : 0;
                    normal.reset();
                }
            }
            // One normal POST is in flight at a time, each on a new connection.
            if (!normal) {
                const QByteArray body = notificationMessage(QStringLiteral("Normal %1").arg(normalSent), false);
                normal = connected(LocalApi::HttpPort);
                normal->write("POST /notification HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
                              + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                normalAnswer.clear();
                ++normalSent;
            }
            spin(20);
            return true;
        },
        [&] {
            // A POST still unanswered when the row ends is left out of the total sent.
            meter.note(QStringLiteral("%1 of %2 normal POSTs answered 200; %3 reconnects")
                           .arg(normalAnswered)
                           .arg(normalSent - (normal ? 1 : 0))
                           .arg(reconnects));
            slow.clear();
            normal.reset();
        });
}

// 32 local clients each sending four 8 MB JSON messages.
void largeMessagesRow(AttackMeter &meter, quint16 socketPort)
{
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    std::vector<qint64> sent;
    // Built once: a notification of eight million characters in a single text frame, opcode 0x1.
    const QByteArray frame = clientFrame(0x1, notificationMessage(QString(8 * 1000 * 1000, QLatin1Char('n')), false));
    meter.run(
        "9 32 clients x four 8 MB web socket messages",
        [&] {
            for (int i = 0; i < 32; ++i) {
                clients.push_back(connected(socketPort));
                clients.back()->write(webSocketHandshake(socketPort));
                sent.push_back(0);
            }
            spin(200);
        },
        [&] {
            bool any = false;
            for (size_t i = 0; i < clients.size(); ++i) {
                // Whatever the server sends is read and dropped.
                if (clients[i]->isOpen())
                    clients[i]->readAll();
                feed(clients[i].get(), frame, &sent[i], 4 * frame.size());
                // The row lasts while any client is still connected and has sent fewer than four
                // frames' bytes.
                any = any || (clients[i]->state() == QAbstractSocket::ConnectedState && sent[i] < 4 * frame.size());
            }
            return any;
        },
        [&] {
            int open = 0;
            for (auto &client : clients)
                open += client->state() == QAbstractSocket::ConnectedState ? 1 : 0;
            meter.note(QStringLiteral("%1 of 32 still connected").arg(open));
            clients.clear();
        });
}

// The CRM's token service sends its token a byte a second.
void drippingTokenServiceRow(AttackMeter &meter, ShiftStage &stage, JsonClient &client)
{
    int before = 0;
    meter.run(
        "9 token service drips a byte a second",
        [&] {
            // The whole row runs in the first lambda: 16 s of the dripping service, then the
            // normal script and one more call, so the connector gets a good token before the next
            // row.
            CrmFixture::TokenScript drip;
            drip.reply = CrmFixture::TokenReply::Drip;
            stage.crm.setTokenScript(drip);
            before = stage.crm.tokenRequests().size();
            provokeTokenRequests(stage, client, 1);
            spin(16000);
            stage.crm.setTokenScript(CrmFixture::TokenScript());
            provokeTokenRequests(stage, client, 1);
        },
        [] { return true; },
        [&] { meter.note(QStringLiteral("%1 token requests").arg(stage.crm.tokenRequests().size() - before)); });
}

} // namespace

int main(int argc, char **argv)
{
    TestHome home;
    QApplication app(argc, argv);
    // Seconds per row default to 20.
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 20;
    QSet<int> cases;
    // For example "5,6,7,8" gives cases 5 to 8; empty pieces are skipped, and an empty set means
    // every case.
    for (const QByteArray &number : QByteArray(argc > 3 ? argv[3] : "").split(','))
        if (!number.isEmpty())
            cases.insert(number.toInt());
    const auto wanted = [&cases](int number) { return cases.isEmpty() || cases.contains(number); };
    // An empty second argument also falls back to the program next to this executable.
    const QString program =
        argc > 2 && argv[2][0] ? QString::fromLocal8Bit(argv[2]) : QCoreApplication::applicationDirPath() + "/Vexto";

    ShiftStage stage;
    if (!stage.start(false, WaitMs)) {
        std::fprintf(stderr, "the servers did not start\n");
        return 1;
    }
    stage.web.setRoute("/page", callerPage);
    // Offers wait for the agent, but the session of a call that ended closes
    // by itself: what stays behind is the home browser's.
    QJsonObject account = stage.account();
    // The account the provisioning fixture hands out, with the settings below changed.
    QJsonObject general = account.value("general_setting").toObject();
    general.insert("en_adv_setting", true);
    // The chat case accepts its offer from the popup, as the agent does.
    general.insert("show_offer_dial", true);
    general.insert("auto_close_session", true);
    general.insert("auto_close_time", 1);
    account.insert("general_setting", general);
    stage.provisioning.setScript({ProvisioningFixture::Reply::Accounts, QJsonArray{account}, 0});
    QProcess vexto;
    vexto.setStandardErrorFile(QProcess::nullDevice());
    vexto.start(program, stage.programArguments());
    // Waits up to 90 s for the program's local web socket address; an empty result means it never
    // served.
    const QString sockets = ProgramHome::servingAddress(90000);
    // Checked in order, local servers, then SIP registration, then the chat CONNECT frame, and the
    // first one missing is named before the bench ends with 1.
    const char *missing = sockets.isEmpty()                                                    ? "its local servers"
        : !QTest::qWaitFor([&] { return stage.agentRegistered(); }, LoginWaitMs)               ? "its SIP registration"
        : stage.chat.waitForFrame(ChatServer::mainPath(), "CONNECT", 1, LoginWaitMs).isEmpty() ? "its chat link"
                                                                                               : nullptr;
    if (missing) {
        std::fprintf(stderr, "the program did not log in: no sign of %s\n", missing);
        return 1;
    }
    // Started with -m, the program's web socket server has a port of its own.
    const quint16 socketPort = quint16(QUrl(sockets).port());
    JsonClient client(
        QUrl(sockets + "/?subscribeEvents=call,talk_relay," + QLatin1String(LocalApi::AgentManagerClass)));
    client.waitConnected();
    // Logs the agent in over the local API, then waits 3 s before any row starts.
    client.send(message(QLatin1String(LocalApi::AgentManagerClass), "login"));
    QTest::qWait(3000);

    const qint64 pid = vexto.processId();
    // Measures the process with this ID and its children for the given seconds per row.
    AttackMeter meter(pid, seconds);
    std::printf("Resident memory: the program and its child processes. Normal request: OPTIONS /notification on a new "
                "connection every 100 ms.\n");
    QElapsedTimer idle;
    // The baseline row: its step returns false after 2 s, which ends it.
    meter.run(
        "0 no attack (2 s)", [&] { idle.start(); }, [&] { return idle.elapsed() < 2000; }, [] {});

    // 2. A customer's 1 MB chat message, then an 8 MB frame from the chat server.
    if (wanted(2)) {
        bool joined = false;
        meter.run(
            "2 chat: 1 MB message, 8 MB frame",
            [&] {
                stage.offerChat(QLatin1String(ShiftStage::CustomerName));
                // The two messages below are sent whether or not the chat was joined; the note
                // records which it was.
                joined = acceptOffer()
                    && !stage.chat.waitForFrame(ChatServer::sessionPath(), "JOIN_CHAT", 1, WaitMs).isEmpty();
                stage.customerSays(QString(1000 * 1000, QLatin1Char('m')));
                stage.customerSays(QString(8 * 1000 * 1000, QLatin1Char('f')));
            },
            [] { return true; },
            [&] {
                // Ends the chat from the server's side, so the next row starts without it.
                stage.chat.push(ChatServer::sessionPath(), ChatServer::frame("CHAT_ENDED"));
                meter.note(QStringLiteral("chat joined: %1").arg(joined ? "yes" : "no"));
            });
    }

    // 3. 20,000 notifications in a burst over the local web socket.
    if (wanted(3)) {
        std::unique_ptr<QTcpSocket> socket;
        int sent = 0;
        int answered = 0;
        QByteArray tail;
        // The attack lasts until the program has answered every notification, not until the last is sent.
        const QByteArray answer("\"req_event_class\"");
        meter.run(
            "3 20000 notifications in a burst",
            [&] {
                socket = connected(socketPort);
                socket->write(webSocketHandshake(socketPort));
                spin(200);
                socket->readAll();
            },
            [&] {
                // At most 500 frames per step, and none while 1 MB is still queued unsent, which
                // bounds the bench's own memory.
                for (int i = 0; i < 500 && sent < 20000 && socket->bytesToWrite() < (1 << 20); ++i, ++sent)
                    socket->write(clientFrame(0x1, notificationMessage(QStringLiteral("Burst %1").arg(sent), true)));
                // The marker is 17 bytes, and the last 16 bytes kept as tail join the next read,
                // so a marker split across two reads is found once and never counted twice.
                const QByteArray read = tail + socket->readAll();
                for (int at = read.indexOf(answer); at >= 0; at = read.indexOf(answer, at + answer.size()))
                    ++answered;
                tail = read.right(answer.size() - 1);
                // Ends once every notification is answered or the server closes the socket.
                return answered < 20000 && socket->state() == QAbstractSocket::ConnectedState;
            },
            [&] {
                meter.note(QStringLiteral("%1 sent, %2 answered").arg(sent).arg(answered));
                socket.reset();
            });
    }

    // 4. 128 connections sending one header byte every 5 s; 64 silent web socket clients.
    if (wanted(4)) {
        std::vector<std::unique_ptr<QTcpSocket>> slow;
        const QByteArray head("GET /notification HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: 1\r\n\r\n");
        int written = 0;
        QElapsedTimer pace;
        meter.run(
            "4 128 slow request heads",
            [&] {
                for (int i = 0; i < 128; ++i)
                    slow.push_back(connected(LocalApi::HttpPort));
                pace.start();
            },
            [&] {
                // Sends one byte to all 128 every 5 s, the first at once; at 58 bytes the whole
                // head would take 290 s.
                if (pace.elapsed() >= 5000 * written && written < head.size()) {
                    for (auto &socket : slow)
                        socket->write(head.mid(written, 1));
                    ++written;
                }
                return true;
            },
            [&] {
                int open = 0;
                for (auto &socket : slow)
                    open += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
                meter.note(QStringLiteral("%1 of 128 still open").arg(open));
                slow.clear();
            });
    }
    if (wanted(4)) {
        std::vector<std::unique_ptr<QTcpSocket>> silent;
        meter.run(
            "4 64 silent web socket clients",
            [&] {
                for (int i = 0; i < 64; ++i) {
                    silent.push_back(connected(socketPort));
                    silent.back()->write(webSocketHandshake(socketPort));
                }
            },
            [] { return true; },
            [&] {
                // Newcomers while the silent ones still hold on.
                std::vector<std::unique_ptr<QTcpSocket>> newcomers;
                // Five newcomers try their handshake while the 64 silent clients still hold their
                // connections.
                for (int i = 0; i < 5; ++i) {
                    newcomers.push_back(connected(socketPort));
                    newcomers.back()->write(webSocketHandshake(socketPort));
                }
                QByteArray answers[5];
                QElapsedTimer wait;
                wait.start();
                // Newcomers get 3 s to receive a handshake answer; a 101 status line means they
                // were let in.
                while (wait.elapsed() < 3000) {
                    spin(50);
                    for (int i = 0; i < 5; ++i)
                        answers[i] += newcomers[i]->readAll();
                }
                int admitted = 0;
                for (const QByteArray &answer : answers)
                    admitted += answer.startsWith("HTTP/1.1 101") ? 1 : 0;
                int open = 0;
                int upgraded = 0;
                for (auto &socket : silent) {
                    open += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
                    // peek leaves the bytes in the socket, so counting does not consume them.
                    upgraded += socket->peek(12) == "HTTP/1.1 101" ? 1 : 0;
                }
                meter.note(QStringLiteral("%1 of 64 silent upgraded, %2 still open; %3 of 5 newcomers got in")
                               .arg(upgraded)
                               .arg(open)
                               .arg(admitted));
                silent.clear();
            });
    }

    // 6. 50 calls that ring and are cancelled, each a screen pop in the home browser.
    if (wanted(6)) {
        int pops = 0;
        int reached = 0;
        int processesBefore = 0;
        // Caller pages are counted before the row, so the note reports only those this row loaded.
        const int pagesBefore = stage.callerPages().size();
        // Child processes are counted before and after, showing whether the pops leave processes
        // behind.
        meter.run(
            "6 50 screen pops (INVITE + CANCEL)", [&] { processesBefore = AttackMeter::descendants(pid); },
            [&] {
                // Fifty calls at most, one ring-and-cancel per step, each lasting up to about 10
                // s.
                if (pops >= 50)
                    return false;
                reached += ringAndCancel(stage, client, QStringLiteral("pop-%1").arg(pops)) ? 1 : 0;
                ++pops;
                return true;
            },
            [&] {
                spin(2000);
                screenshot("abuse-pops");
                meter.note(QStringLiteral("%1 calls offered, %2 caller pages loaded, child processes %3 -> %4")
                               .arg(reached)
                               .arg(stage.callerPages().size() - pagesBefore)
                               .arg(processesBefore)
                               .arg(AttackMeter::descendants(pid)));
            },
            240);
    }

    // 7. A recorded-audio download that never ends: over the web socket, then over HTTP.
    if (wanted(7)) {
        const int before = countNamed(client, "download_status");
        QElapsedTimer clock;
        meter.run(
            "7 endless download (web socket)",
            [&] {
                clock.start();
                // The row lasts while no new download_status has arrived for this request.
                client.send(message("talk_relay", "download",
                                    {{"file_url", stage.files.url("/endless")}, {"file_name", "endless.wav"}}));
            },
            [&] { return countNamed(client, "download_status") == before; },
            [&] {
                const QJsonObject status = lastNamed(client, "download_status").value("payload").toObject();
                meter.note(countNamed(client, "download_status") > before
                               ? QStringLiteral("ended after %1 s: \"%2\"")
                                     .arg(clock.elapsed() / 1000.0, 0, 'f', 1)
                                     .arg(status.value("message").toString())
                               : QStringLiteral("still running"));
            },
            90);
    }
    if (wanted(7)) {
        std::unique_ptr<QTcpSocket> socket;
        QByteArray answer;
        QElapsedTimer clock;
        meter.run(
            "7 endless download (HTTP)",
            [&] {
                clock.start();
                socket = connected(LocalApi::HttpPort);
                socket->write(talkrelayRequest(stage.files.url("/endless"), "endless-http.wav"));
            },
            [&] {
                answer += socket->readAll();
                return !answer.contains("qv_msg");
            },
            [&] {
                // The body starts after the header's blank line, and simplified() folds its
                // whitespace for a one-line note.
                const QByteArray body = answer.mid(answer.indexOf("\r\n\r\n") + 4).simplified();
                meter.note(answer.contains("qv_msg") ? QStringLiteral("answered after %1 s: %2")
                                                           .arg(clock.elapsed() / 1000.0, 0, 'f', 1)
                                                           .arg(QString::fromUtf8(body))
                                                     : QStringLiteral("no answer"));
                socket.reset();
            },
            90);
    }

    // 8. The CRM's token service: asks for a retry in 1 ms, gives a lifetime just
    // past the refresh margin, answers 8 MB, hangs.
    struct TokenAttack {
        const char *name;
        CrmFixture::TokenScript script;
        int calls;
    };
    CrmFixture::TokenScript retryAt1;
    retryAt1.reply = CrmFixture::TokenReply::FailedToGenerate;
    retryAt1.retryInMs = 1;
    CrmFixture::TokenScript shortLife;
    shortLife.expiresIn = 120001;
    CrmFixture::TokenScript huge;
    huge.reply = CrmFixture::TokenReply::Oversized;
    CrmFixture::TokenScript hang;
    hang.reply = CrmFixture::TokenReply::Hang;
    const std::vector<TokenAttack> tokenAttacks = {{"8 token service: retry_in_ms 1", retryAt1, 1},
                                                   {"8 token service: lifetime margin + 1 ms", shortLife, 1},
                                                   {"8 token service: 8 MB token reply", huge, 1},
                                                   {"8 token service: hangs", hang, 6}};
    // When case 8 is not wanted, the loop runs over an empty list.
    for (const TokenAttack &attack : wanted(8) ? tokenAttacks : std::vector<TokenAttack>()) {
        int before = 0;
        meter.run(
            QLatin1String(attack.name),
            [&] {
                stage.crm.setTokenScript(attack.script);
                before = stage.crm.tokenRequests().size();
                // The hanging service gets six calls, the others one each.
                provokeTokenRequests(stage, client, attack.calls);
            },
            [] { return true; },
            [&] {
                meter.note(QStringLiteral("%1 token requests").arg(stage.crm.tokenRequests().size() - before));
                // A normal script and one more call leave the connector with a valid token for the
                // rows after.
                stage.crm.setTokenScript(CrmFixture::TokenScript());
                provokeTokenRequests(stage, client, 1);
            });
    }

    // 1. A page opens 200 alerts in a row in the home browser (the screen pop of a ringing call);
    // late, as a dialog that holds the whole program would spoil the rows after it.
    if (wanted(1))
        meter.run(
            "1 page with 200 alert() in a row",
            [&] {
                // The "dialogs" ticket makes the screen pop open the page with 200 alerts.
                stage.ringAgent({{"X-ticket", "dialogs"}});
            },
            [] { return true; },
            [&] {
                screenshot("abuse-dialogs");
                stage.caller.hangUp();
                // The note records whether a call placed after the alerts is still offered.
                const bool reached = ringAndCancel(stage, client, QStringLiteral("after-dialogs"));
                meter.note(QStringLiteral("a call after it offered: %1").arg(reached ? "yes" : "no"));
            });

    // 5. Eleven callers that never cancel (last: their calls ring on afterwards).
    if (wanted(5)) {
        const quint16 agentPort = quint16(stage.account().value("call").toObject().value("sip_port").toInt());
        std::vector<std::unique_ptr<SippScenario>> callers;
        int offeredBefore = 0;
        meter.run(
            "5 11 calls never cancelled",
            [&] {
                offeredBefore = countNamed(client, "incoming_call");
                for (int i = 0; i < 11; ++i) {
                    // Each caller runs an unanswered-call scenario whose timeout is the row's
                    // length plus 300 s, so it rings past the row.
                    callers.push_back(std::make_unique<SippScenario>(QStringLiteral("call-uac-unanswered.xml")));
                    callers.back()->setService(QStringLiteral("agent1"));
                    callers.back()->setTimeoutSec(seconds + 300);
                    callers.back()->startClient(agentPort);
                    // The i-th caller waits up to 2 s for its own offer, which shows as the count
                    // passing offeredBefore + i.
                    QTest::qWaitFor([&] { return countNamed(client, "incoming_call") > offeredBefore + i; }, 2000);
                }
            },
            [] { return true; },
            [&] {
                meter.note(QStringLiteral("%1 of 11 offered").arg(countNamed(client, "incoming_call") - offeredBefore));
                // Destroying the scenarios ends their calls.
                callers.clear();
            });
    }

    if (wanted(9)) {
        // The five flood rows of case 9, run one after another.
        pingAnsweringClientRow(meter, socketPort);
        downloadsThroughAFloodRow(meter, stage);
        reconnectingSlowHeadsRow(meter);
        largeMessagesRow(meter, socketPort);
        drippingTokenServiceRow(meter, stage, client);
    }
    // 10 and 11: floods from another address straight to the agent's SIP port,
    // with a customer's call through the registrar.
    const auto strangerTarget = [&stage](const QUdpSocket &socket) {
        HostileSeries::Target target;
        target.user = QStringLiteral("agent1");
        target.host = QStringLiteral("127.0.0.1");
        target.port = quint16(stage.account().value("call").toObject().value("sip_port").toInt());
        target.transport = QStringLiteral("UDP");
        // The sender fields come from the bound socket, so any answer is addressed back to it.
        target.senderHost = socket.localAddress().toString();
        target.senderPort = socket.localPort();
        return target;
    };
    if (wanted(10)) {
        QUdpSocket stranger;
        stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")));
        int sent = 0;
        int offered = 0;
        meter.run(
            "10 30 INVITEs at 2/s from another address, a customer ringing",
            [&] {
                offered = countNamed(client, "incoming_call");
                stage.ringAgent({{"X-ticket", "flooded"}});
                QTest::qWaitFor([&] { return countNamed(client, "incoming_call") > offered; }, 5000);
            },
            [&] {
                // Thirty INVITEs in all, one per step, 500 ms apart.
                if (sent >= 30)
                    return false;
                const HostileSeries::Target target = strangerTarget(stranger);
                stranger.writeDatagram(HostileSeries::request(target, "INVITE", "Flood"), QHostAddress::LocalHost,
                                       target.port);
                ++sent;
                spin(500);
                return true;
            },
            [&] {
                QSet<QByteArray> busy;
                while (stranger.hasPendingDatagrams()) {
                    const QByteArray answer = stranger.receiveDatagram().data();
                    // Keyed on 64 bytes starting at Call-ID, so a 486 resent for the same INVITE
                    // counts once.
                    if (answer.startsWith("SIP/2.0 486"))
                        busy.insert(answer.mid(answer.indexOf("Call-ID:"), 64));
                }
                meter.note(QStringLiteral("customer still ringing: %1; %2 of 30 answered 486; %3 calls offered")
                               .arg(stage.caller.liveCalls() > 0 ? "yes" : "no")
                               .arg(busy.size())
                               .arg(countNamed(client, "incoming_call") - offered));
                stage.caller.hangUp();
            },
            30);
    }
    if (wanted(11)) {
        QUdpSocket stranger;
        stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")));
        int sent = 0;
        int offered = 0;
        QElapsedTimer offer;
        qint64 offerMs = -1;
        meter.run(
            "11 1,000 MESSAGEs at 100/s from another address, a customer's call at 5 s",
            [&] { offered = countNamed(client, "incoming_call"); },
            [&] {
                if (sent >= 1000)
                    return false;
                const HostileSeries::Target target = strangerTarget(stranger);
                // Ten MESSAGEs per step and 100 ms of spin give about 100 a second.
                for (int i = 0; i < 10; ++i, ++sent) {
                    QByteArray message =
                        HostileSeries::request(target, "MESSAGE", "Sender", {"Content-Type: text/plain"}, "hi");
                    // Each message gets its own sender user, sender0, sender1 and so on.
                    stranger.writeDatagram(
                        message.replace("sip:caller@", "sip:sender" + QByteArray::number(sent) + '@'),
                        QHostAddress::LocalHost, target.port);
                }
                // At 500 sent, halfway through, the customer's call starts and its timer begins.
                if (sent == 500) {
                    offer.start();
                    stage.ringAgent({{"X-ticket", "messages"}});
                }
                if (offerMs < 0 && offer.isValid() && countNamed(client, "incoming_call") > offered)
                    offerMs = offer.elapsed();
                spin(100);
                return true;
            },
            [&] {
                // If the offer has not come by the end, up to 10 s more are waited for it; -1 in
                // the note means it never came.
                if (offerMs < 0 && offer.isValid()
                    && QTest::qWaitFor([&] { return countNamed(client, "incoming_call") > offered; }, 10000))
                    offerMs = offer.elapsed();
                meter.note(QStringLiteral("customer's call offered after %1 ms").arg(offerMs));
                stage.caller.hangUp();
            },
            30);
    }

    // Ends the program, then waits up to 15 s for it to exit.
    Processes::end(pid);
    vexto.waitForFinished(15000);
    return 0;
}
