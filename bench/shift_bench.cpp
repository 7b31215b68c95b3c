// Shifts of one agent against every server of the tests on loopback: the real
// program with every plugin takes N calls and M chats, offers accepted at once.
// After each call the agent tidies up: brings the ended chat's session to the
// front and closes it (its button, Alt+X), goes home (Alt+Z) and closes the
// caller page's tab that the screen pop opened in the home browser (Ctrl+W),
// unless the fourth argument is "open" (tabs left open).
// Prints the program's resident memory (after call 10, every 100 calls, at each
// quarter of the shift) and the latency of the offer (INVITE
// sent -> the program's "incoming_call" to local clients) and of local API
// replies (a web socket request, the HTTP transcript route) early and late.
// Run through run-shift-bench.sh (Release, loopback-only namespace, Xvfb).
// VEXTO_BENCH_ATTACH="heaptrack -o <file>" attaches that tool to the program
// (-p pid) after call 10 and ends it (SIGINT) after the last call: what the
// program still holds then of what it allocated meanwhile is what the calls
// kept.
#include "desktop.h"
#include "jsonclient.h"
#include "processes.h"
#include "programhome.h"
#include "protocol/localapiwords.h"
#include "rawhttpclient.h"
#include "shiftstage.h"
#include "testhome.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace {

constexpr int WaitMs = 20000;
constexpr int Window = 20; // samples at the start and at the end
constexpr int ResidentEvery = 100; // calls between two samples of the resident memory

QJsonObject message(const QString &eventClass, const QString &eventName, const QJsonObject &payload = {})
{
    return {{"event_class", eventClass}, {"event_name", eventName}, {"payload", payload}};
}

int countNamed(const JsonClient &client, const QString &eventName)
{
    return int(std::count_if(client.received.cbegin(), client.received.cend(), [&](const QJsonObject &m) {
        return m.value("event_name").toString() == eventName || m.value("req_event_name").toString() == eventName;
    }));
}

// Starts the tool of VEXTO_BENCH_ATTACH on the program and waits until it
// has attached (it stops the program meanwhile).
void attachTool(QProcess &tool, qint64 pid)
{
    QStringList command = qEnvironmentVariable("VEXTO_BENCH_ATTACH").split(' ', Qt::SkipEmptyParts);
    if (command.isEmpty())
        return;
    command << "-p" << QString::number(pid);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(command.takeFirst(), command);
    QByteArray said;
    const bool attached = QTest::qWaitFor(
        [&] {
            said += tool.readAll();
            return said.contains("injection finished");
        },
        120000);
    std::fprintf(stderr, "%s\n", attached ? "the tool is attached" : "the tool did not attach");
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

double p95(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(std::min<int>(values.size() - 1, values.size() * 95 / 100));
}

void report(const char *what, const QList<double> &samples)
{
    const QList<double> early = samples.mid(0, Window);
    const QList<double> late = samples.mid(std::max<int>(0, samples.size() - Window));
    std::printf("%-28s early median %7.2f ms p95 %7.2f ms | late median %7.2f ms p95 %7.2f ms (%d samples)\n", what,
                median(early), p95(early), median(late), p95(late), int(samples.size()));
}

// A request on the local web socket and the time until its reply.
double socketReply(JsonClient &client)
{
    const int before = countNamed(client, "change_agent_state");
    QElapsedTimer timer;
    timer.start();
    client.send(message(QLatin1String(LocalApi::AgentManagerClass), "change_agent_state", {{"state_name", "Ready"}}));
    QTest::qWaitFor([&] { return countNamed(client, "change_agent_state") > before; }, WaitMs);
    return timer.nsecsElapsed() / 1e6;
}

// The transcript route over local HTTP and the time until its reply.
double transcriptReply(const QString &chatId)
{
    QElapsedTimer timer;
    timer.start();
    RawHttpClient client(LocalApi::HttpPort);
    const QByteArray body =
        QJsonDocument(message("chat", "transcript", {{"item_uuid", chatId}})).toJson(QJsonDocument::Compact);
    client.send("POST /chat/transcript HTTP/1.1\r\nHost: localhost\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    WireResponse response;
    client.next(response);
    return timer.nsecsElapsed() / 1e6;
}

// The first button of the session bar, from the main window's top left.
const QPoint FirstSessionButton(22, 73);

// The ended call's session closes on its own (auto-close after a second); an
// ended chat stays until the agent closes it, and the screen pop's tab too.
void agentTidiesUp(bool chatEnded, bool closeTab)
{
    QTest::qWait(1500);
    QStringList keys;
    if (chatEnded) {
        // By now the chat is the only session left.
        Desktop::clickInMainWindow(FirstSessionButton);
        keys << QStringLiteral("alt+x");
    }
    keys << QStringLiteral("alt+z");
    if (closeTab)
        keys << QStringLiteral("ctrl+w");
    Desktop::keysInMainWindow(keys);
    QTest::qWait(300);
}

} // namespace

int main(int argc, char **argv)
{
    TestHome home;
    QApplication app(argc, argv);
    const int calls = argc > 1 ? QByteArray(argv[1]).toInt() : 200;
    const int chats = argc > 2 ? QByteArray(argv[2]).toInt() : 50;
    const QString program =
        argc > 3 && argv[3][0] ? QString::fromLocal8Bit(argv[3]) : QCoreApplication::applicationDirPath() + "/Vexto";
    const bool agentClosesTabs = !(argc > 4 && QByteArray(argv[4]) == "open");

    ShiftStage stage;
    stage.setUnattended(true);
    if (!stage.start(false, WaitMs)) {
        std::fprintf(stderr, "the servers did not start\n");
        return 1;
    }
    QProcess vexto;
    vexto.setStandardErrorFile(QProcess::nullDevice());
    vexto.start(program, stage.programArguments());
    const QString sockets = ProgramHome::servingAddress(90000);
    if (sockets.isEmpty() || !QTest::qWaitFor([&] { return stage.agentRegistered(); }, WaitMs)
        || stage.chat.waitForFrame(ChatServer::mainPath(), "CONNECT", 1, WaitMs).isEmpty()) {
        std::fprintf(stderr, "the program did not log in\n");
        return 1;
    }
    JsonClient client(QUrl(sockets + "/?subscribeEvents=call," + QLatin1String(LocalApi::AgentManagerClass)));
    client.waitConnected();
    client.send(message(QLatin1String(LocalApi::AgentManagerClass), "login"));
    QTest::qWait(1000);

    QList<double> offers, socketReplies, httpReplies;
    // Resident memory after call 10, every ResidentEvery calls and at each quarter of the shift.
    QList<QPair<int, qint64>> resident;
    const int chatEvery = chats > 0 ? std::max(1, calls / chats) : calls + 1;
    int chatsDone = 0;
    QProcess tool;
    for (int call = 1; call <= calls; ++call) {
        const int offered = countNamed(client, "incoming_call");
        QElapsedTimer timer;
        timer.start();
        stage.ringAgent({{"X-CL-NUM", QString::number(5550000 + call)}});
        if (!QTest::qWaitFor([&] { return countNamed(client, "incoming_call") > offered; }, WaitMs)) {
            std::fprintf(stderr, "call %d was not offered\n", call);
            break;
        }
        offers << timer.nsecsElapsed() / 1e6;
        QTest::qWaitFor([&] { return stage.caller.inCall(); }, WaitMs);
        socketReplies << socketReply(client);
        stage.caller.hangUp();
        QTest::qWaitFor([&] { return stage.caller.liveCalls() == 0; }, WaitMs);
        const bool chatTurn = call % chatEvery == 0 && chatsDone < chats;
        if (chatTurn) {
            ++chatsDone;
            const QString chatId = stage.offerChat(QLatin1String(ShiftStage::CustomerName));
            stage.chat.waitForFrame(ChatServer::sessionPath(), "JOIN_CHAT", chatsDone, WaitMs);
            stage.customerSays(QStringLiteral("Message %1").arg(chatsDone));
            httpReplies << transcriptReply(chatId);
            stage.chat.push(ChatServer::sessionPath(), ChatServer::frame("CHAT_ENDED"));
        }
        agentTidiesUp(chatTurn, agentClosesTabs);
        if (call == 10 || call % ResidentEvery == 0 || (call > 10 && call % std::max(1, calls / 4) == 0)
            || call == calls)
            resident.append({call, Processes::residentBytes(vexto.processId()) / 1024});
        if (call == 10)
            attachTool(tool, vexto.processId());
    }
    if (tool.state() != QProcess::NotRunning) {
        ::kill(pid_t(tool.processId()), SIGINT);
        tool.waitForFinished(120000);
    }
    // With VEXTO_SHIFT_SCREENSHOTS set to a folder, the display at the end of the shift.
    const QString screenshots = qEnvironmentVariable("VEXTO_SHIFT_SCREENSHOTS");
    if (!screenshots.isEmpty())
        QProcess::execute("import", {"-window", "root", screenshots + "/shift-end.png"});
    std::printf("shift: %d calls, %d chats, the caller page's tab %s after each call\n", int(offers.size()), chatsDone,
                agentClosesTabs ? "closed" : "left open");
    // Each sample with the growth per call since the one before.
    std::printf("resident memory:\n");
    for (int i = 0; i < resident.size(); ++i) {
        const auto &sample = resident.at(i);
        std::printf("  after call %4d: %7lld KiB", sample.first, sample.second);
        if (i > 0) {
            const auto &before = resident.at(i - 1);
            std::printf(" (%+8.1f KiB per call)",
                        double(sample.second - before.second) / (sample.first - before.first));
        }
        std::printf("\n");
    }
    // A chat panel leaves its chat when it is deleted: one LEAVE_CHAT per closed chat session shows
    // that no closed chat's panel lives on.
    const auto chatsLeft = [&] { return int(stage.chat.frames(ChatServer::sessionPath(), "LEAVE_CHAT").size()); };
    QTest::qWaitFor([&] { return chatsLeft() >= chatsDone; }, 10000);
    std::printf("chat panels deleted (LEAVE_CHAT sent): %d of %d chats\n", chatsLeft(), chatsDone);
    report("offer (INVITE -> offered)", offers);
    report("web socket reply", socketReplies);
    report("HTTP transcript reply", httpReplies);
    Processes::end(vexto.processId());
    vexto.waitForFinished(15000);
    return 0;
}
