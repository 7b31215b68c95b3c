// Fan-out of the agent's state change to subscribed local web socket clients.
//
// The program side (this process): the server link and the plain local web
// socket server, wired as at start-up. The far side (a child process of this
// same program, "--far <port>"): the contact-centre fixture and the local
// clients, all subscribed to "agent_manager". For each event the fixture
// pushes one AGENT_STATE_CHANGED; the figure is the time from that push until
// the last client has its "state_changed" (both stamped in the child, on one
// clock), and the CPU time the program side spent per event.
//
// Usage: agent_fanout [clients] [events]
#include "contactcentreserver.h"
#include "datastore.h"
#include "eventmanager.h"
#include "localapi/socket.h"
#include "localapi/websocketserver.h"
#include "logging/logger.h"
#include "plugins/pluginfactory.h"
#include "protocol/appidentity.h"
#include "protocol/localapiwords.h"
#include "protocol/settingskeys.h"
#include "serverlink/agentmanager.h"
#include "serverlink/servermessages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTextStream>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int WarmUpEvents = 50;

QString key(const char *word)
{
    return QLatin1String(word);
}

qint64 cpuMicroseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 + usage.ru_utime.tv_usec
        + usage.ru_stime.tv_usec;
}

void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The far side: fixture and clients. Prints "fixture <port>", then "ready",
// then "done <n> <ns>" for each "fire <n>" read on standard input.
int runFarSide(quint16 localPort, int clientCount)
{
    ContactCentreServer fixture;
    if (!fixture.start())
        return 1;
    say("fixture " + QByteArray::number(fixture.port()));

    QElapsedTimer clock;
    clock.start();
    qint64 firedAt = 0;
    int event = 0;
    int waiting = 0;
    int greeted = 0;
    std::vector<std::unique_ptr<QWebSocket>> clients;
    const QUrl url(
        QStringLiteral("ws://127.0.0.1:%1/?subscribeEvents=%2").arg(localPort).arg(key(LocalApi::AgentManagerClass)));
    for (int i = 0; i < clientCount; ++i) {
        auto client = std::make_unique<QWebSocket>();
        bool hasGreeting = false;
        QObject::connect(
            client.get(), &QWebSocket::textMessageReceived, client.get(), [&, hasGreeting](const QString &) mutable {
                if (!hasGreeting) {
                    hasGreeting = true;
                    ++greeted;
                    return;
                }
                if (--waiting == 0)
                    say("done " + QByteArray::number(event) + ' ' + QByteArray::number(clock.nsecsElapsed() - firedAt));
            });
        client->open(url);
        clients.push_back(std::move(client));
    }
    while (greeted < clientCount || fixture.frames(key(ServerMessages::Connect)).isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    say("ready");

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QTextStream in(stdin);
    QObject::connect(&input, &QSocketNotifier::activated, &input, [&] {
        const QString line = in.readLine();
        if (!line.startsWith(QStringLiteral("fire "))) {
            QCoreApplication::quit();
            return;
        }
        event = line.mid(5).toInt();
        waiting = clientCount;
        const QJsonObject data{{key(ServerMessages::StateChangeTime), QString::number(event)},
                               {key(ServerMessages::StateDescription), QStringLiteral("Ready")},
                               {key(ServerMessages::State), QStringLiteral("READY")}};
        firedAt = clock.nsecsElapsed();
        fixture.push({{key(ServerMessages::EventName), key(ServerMessages::AgentStateChanged)},
                      {key(ServerMessages::Data), data}});
    });
    return QCoreApplication::exec();
}

struct Results {
    std::vector<qint64> latencies;
    qint64 cpuStart = 0;
    qint64 cpuEnd = 0;
};

void report(int clientCount, int events, Results &results)
{
    std::sort(results.latencies.begin(), results.latencies.end());
    const auto at = [&](double share) {
        return results.latencies[std::min(results.latencies.size() - 1, size_t(share * results.latencies.size()))]
            / 1000.0;
    };
    std::printf("state_changed fan-out to %d subscribed local clients, %d events (after %d warm-up)\n", clientCount,
                events, WarmUpEvents);
    std::printf("  push to last client: median %.0f us, p95 %.0f us, p99 %.0f us, max %.0f us\n", at(0.5), at(0.95),
                at(0.99), results.latencies.back() / 1000.0);
    std::printf("  program CPU time per event: %.1f us\n", double(results.cpuEnd - results.cpuStart) / events);
}

// The program side: the server link and the local server; drives the far side.
int runProgramSide(const QString &self, int clientCount, int events)
{
    Logger::instance()->setLogLevel(LogLevel::Info);
    DataStore *store = DataStore::instance(QLatin1String(AppIdentity::Organization), QLatin1String(AppIdentity::Application), qApp);
    store->loadCipherKeys();
    EventManager bus;
    PluginFactory::instance(&bus, qApp);
    WebSocketServer local;
    if (local.start(QStringLiteral("Vexto"), QWebSocketServer::NonSecureMode, QHostAddress(QHostAddress::LocalHost), 0)
        != 0)
        return 1;
    local.addEventClass(key(LocalApi::AgentManagerClass));
    AgentManager agentManager(&bus);
    QObject::connect(&local, &WebSocketServer::signalFromSockets, &agentManager, &AgentManager::signalFromSockets);
    QObject::connect(&local, &WebSocketServer::clientsIsConnected, &agentManager,
                     &AgentManager::socketClientsIsConnected);
    QObject::connect(&agentManager, &AgentManager::signalToSocket, &local, &WebSocketServer::signalToSocket);
    QObject::connect(&agentManager, &AgentManager::eventToSockets, &local, &WebSocketServer::eventToSockets);

    QProcess far;
    far.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Results results;
    int fired = 0;
    const auto fire = [&] {
        ++fired;
        if (fired == WarmUpEvents + 1)
            results.cpuStart = cpuMicroseconds();
        far.write("fire " + QByteArray::number(fired) + '\n');
    };
    QObject::connect(&far, &QProcess::readyReadStandardOutput, &far, [&] {
        while (far.canReadLine()) {
            const QList<QByteArray> words = far.readLine().trimmed().split(' ');
            if (words.first() == "fixture") {
                store->writeGroupInfo(
                    key(SettingsKeys::GeneralSettingGroup),
                    {{key(SettingsKeys::StateChangeUrlKey),
                      QStringLiteral("ws://127.0.0.1:%1/agent").arg(QString::fromLatin1(words.at(1)))},
                     {key(SettingsKeys::WebSocketPingIntervalKey), 0}},
                    QStringLiteral("bench"));
                agentManager.provisioningStatus(0);
            } else if (words.first() == "ready") {
                fire();
            } else if (words.first() == "done") {
                if (fired > WarmUpEvents)
                    results.latencies.push_back(words.at(2).toLongLong());
                if (fired < WarmUpEvents + events) {
                    fire();
                    continue;
                }
                results.cpuEnd = cpuMicroseconds();
                far.write("quit\n");
                QCoreApplication::quit();
            }
        }
    });
    far.start(self, {QStringLiteral("--far"), QString::number(local.serverPort()), QString::number(clientCount)});
    QCoreApplication::exec();
    far.waitForFinished(5000);
    if (int(results.latencies.size()) != events)
        return 1;
    report(clientCount, events, results);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Settings and logs of the run stay out of the user's own.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QLatin1String(AppIdentity::Organization));
    QCoreApplication::setApplicationName(QLatin1String(AppIdentity::Application));
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.value(1) == QLatin1String("--far"))
        return runFarSide(arguments.value(2).toUShort(), arguments.value(3).toInt());
    const int clients = arguments.size() > 1 ? arguments.at(1).toInt() : 200;
    const int events = arguments.size() > 2 ? arguments.at(2).toInt() : 1000;
    return runProgramSide(QCoreApplication::applicationFilePath(), clients, events);
}
