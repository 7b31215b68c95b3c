// Every server of a shift on 127.0.0.1, for a newcomer to run the program
// against (scripts/try.sh): once the agent's softphone registers, a customer
// calls, then asks for a chat. Commands on standard input: call, hangup,
// chat, say <text>, answer (the colleague answers the agent's call),
// refusing (a second customer whose phone refuses the agent's first
// transfer and takes the next), quit.
#include "shiftstage.h"
#include "sippscenario.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

constexpr int WaitMs = 15000;
constexpr int FirstCallDelayMs = 4000;
constexpr int TalkMs = 25000;
constexpr int ChatDelayMs = 4000;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

void ring(ShiftStage &stage)
{
    static int ticket = 1000;
    ++ticket;
    stage.ringAgent({{QStringLiteral("X-CL-NUM"), QStringLiteral("5551234")},
                     {QStringLiteral("X-ticket"), QStringLiteral("T-%1").arg(ticket)}});
    out() << "customer calls agent1 (X-ticket T-" << ticket << ")" << Qt::endl;
}

void offerChat(ShiftStage &stage)
{
    out() << "customer asks for chat " << stage.offerChat(QLatin1String(ShiftStage::CustomerName)) << Qt::endl;
}

// A foreign phone through the stage's registrar: it refuses the first REFER it gets.
void ringFromRefusingPhone(ShiftStage &stage)
{
    static std::unique_ptr<SippScenario> phone;
    phone = std::make_unique<SippScenario>(QStringLiteral("call-uac-refer-refused.xml"));
    phone->setService(QStringLiteral("agent1"));
    phone->setTimeoutSec(600);
    const quint16 port = stage.registrar.proxy(SipRegistrar::Udp).section(QLatin1Char(':'), 1).toUShort();
    if (phone->startClient(port))
        out() << "customer 4713 calls agent1; the phone refuses the first transfer" << Qt::endl;
    else
        out() << "the refusing phone (sipp) did not start" << Qt::endl;
}

void obey(const QString &line, ShiftStage &stage)
{
    const QString command = line.section(QLatin1Char(' '), 0, 0);
    if (command == QLatin1String("call"))
        ring(stage);
    else if (command == QLatin1String("hangup"))
        stage.caller.hangUp();
    else if (command == QLatin1String("chat"))
        offerChat(stage);
    else if (command == QLatin1String("say"))
        stage.customerSays(line.section(QLatin1Char(' '), 1));
    else if (command == QLatin1String("answer"))
        stage.colleague.answer();
    else if (command == QLatin1String("refusing"))
        ringFromRefusingPhone(stage);
    else if (command == QLatin1String("quit"))
        QCoreApplication::quit();
    else if (!command.isEmpty())
        out() << "unknown command: " << command << Qt::endl;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ShiftStage stage;
    if (!stage.start(false, WaitMs)) {
        out() << "Cannot start the servers" << Qt::endl;
        return 1;
    }
    out() << "Web pages: " << stage.web.url(QStringLiteral("/")).toString() << Qt::endl;
    out() << "Recorded file: " << stage.files.url(QStringLiteral("/audio/tone.wav")) << Qt::endl;
    out() << "PROVISIONING " << stage.provisioning.address() << Qt::endl;

    // The demonstration: a call once the agent is on the line, a chat after it.
    QTimer waitForAgent;
    QObject::connect(&waitForAgent, &QTimer::timeout, &app, [&] {
        if (!stage.agentRegistered())
            return;
        waitForAgent.stop();
        out() << "agent1 registered" << Qt::endl;
        QTimer::singleShot(FirstCallDelayMs, &app, [&stage] { ring(stage); });
    });
    waitForAgent.start(500);
    bool chatOffered = false;
    QObject::connect(&stage.caller, &SipPeerCore::callProgress, &app, [&](SipPeerCore::CallProgress progress, int) {
        if (progress == SipPeerCore::Answered) {
            out() << "the agent answered; the customer hangs up in " << TalkMs / 1000 << " s" << Qt::endl;
            QTimer::singleShot(TalkMs, &app, [&stage] { stage.caller.hangUp(); });
        } else if ((progress == SipPeerCore::Ended || progress == SipPeerCore::Failed) && !chatOffered) {
            chatOffered = true;
            QTimer::singleShot(ChatDelayMs, &app, [&stage] { offerChat(stage); });
        }
    });
    QObject::connect(&stage, &ShiftStage::agentJoinedChat, &app, [&stage] {
        QTimer::singleShot(1500, &stage, [&stage] { stage.customerSays(QStringLiteral("Hello, where is my parcel?")); });
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&stage, &input] {
        char buffer[4096];
        if (!fgets(buffer, sizeof buffer, stdin)) {
            input.setEnabled(false);
            return;
        }
        obey(QString::fromUtf8(buffer).trimmed(), stage);
    });
    return app.exec();
}
