// Every server of a shift on 127.0.0.1, for a newcomer to run the program
// against (scripts/try.sh): once the agent's softphone registers, a customer
// calls, then asks for a chat. Commands on standard input, one a line, each
// carried out as it arrives: call, hangup, chat, say <text>, answer (the
// colleague answers the agent's call), refusing (a second customer whose
// phone refuses the agent's first transfer and takes the next), quit. Every
// command is answered on standard output, also when it does nothing (and
// why); the servers' own output goes to standard error.
#include "shiftstage.h"
#include "sippscenario.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <memory>
#include <unistd.h>

namespace {

constexpr int WaitMs = 15000;
constexpr int FirstCallDelayMs = 4000;
constexpr int TalkMs = 25000;
constexpr int ChatDelayMs = 4000;

constexpr char Commands[] = "call, hangup, chat, say <text>, answer, refusing, quit";

QFile &answers()
{
    static QFile file;
    return file;
}

// Standard output carries the stage's own lines only: from here on what the servers and
// libraries print there goes to standard error, with the rest of their output.
void keepStandardOutputForAnswers()
{
    answers().open(dup(STDOUT_FILENO), QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

QTextStream &out()
{
    static QTextStream stream(&answers());
    return stream;
}

void ring(ShiftStage &stage)
{
    // The customer's phone holds one call: a second would never reach the agent.
    if (stage.caller.inCall()) {
        out() << "nothing done: the customer's call is still on; hangup first" << Qt::endl;
        return;
    }
    static int ticket = 1000;
    ++ticket;
    if (!stage.ringAgent({{QStringLiteral("X-CL-NUM"), QStringLiteral("5551234")},
                          {QStringLiteral("X-ticket"), QStringLiteral("T-%1").arg(ticket)}})) {
        out() << "nothing done: the customer's phone could not place the call" << Qt::endl;
        return;
    }
    out() << "customer calls agent1 (X-ticket T-" << ticket << ")" << Qt::endl;
}

void hangUp(ShiftStage &stage)
{
    if (!stage.caller.inCall()) {
        out() << "nothing done: the customer has no call to hang up" << Qt::endl;
        return;
    }
    stage.caller.hangUp();
    out() << "the customer hangs up" << Qt::endl;
}

void offerChat(ShiftStage &stage)
{
    if (stage.chat.openConnections(ChatServer::mainPath()) == 0) {
        out() << "nothing done: the agent's program is not connected to the chat server (yet)" << Qt::endl;
        return;
    }
    out() << "customer asks for chat " << stage.offerChat(QLatin1String(ShiftStage::CustomerName)) << Qt::endl;
}

void say(ShiftStage &stage, const QString &text)
{
    if (text.isEmpty()) {
        out() << "nothing done: say what? (say <text>)" << Qt::endl;
        return;
    }
    if (stage.chat.openConnections(ChatServer::sessionPath()) == 0) {
        out() << "nothing done: the agent has no chat open; chat first, and accept it in the program" << Qt::endl;
        return;
    }
    stage.customerSays(text);
    out() << "the customer writes: " << text << Qt::endl;
}

void answer(ShiftStage &stage)
{
    if (!stage.colleague.inCall()) {
        out() << "nothing done: no call rings at the colleague (agent3)" << Qt::endl;
        return;
    }
    if (!stage.colleague.answer()) {
        out() << "nothing done: the colleague's call is not ringing" << Qt::endl;
        return;
    }
    out() << "the colleague answers" << Qt::endl;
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
        hangUp(stage);
    else if (command == QLatin1String("chat"))
        offerChat(stage);
    else if (command == QLatin1String("say"))
        say(stage, line.section(QLatin1Char(' '), 1).trimmed());
    else if (command == QLatin1String("answer"))
        answer(stage);
    else if (command == QLatin1String("refusing"))
        ringFromRefusingPhone(stage);
    else if (command == QLatin1String("quit"))
        QCoreApplication::quit();
    else if (!command.isEmpty())
        out() << "unknown command: " << command << " (commands: " << Commands << ")" << Qt::endl;
}

} // namespace

int main(int argc, char **argv)
{
    keepStandardOutputForAnswers();
    QCoreApplication app(argc, argv);
    ShiftStage stage;
    if (!stage.start(false, WaitMs)) {
        out() << "Cannot start the servers" << Qt::endl;
        return 1;
    }
    out() << "Web pages: " << stage.web.url(QStringLiteral("/")).toString() << Qt::endl;
    out() << "Recorded file: " << stage.files.url(QStringLiteral("/audio/tone.wav")) << Qt::endl;
    out() << "SIP registrar: " << stage.registrar.proxy(SipRegistrar::Udp) << " (domain " << ShiftStage::SipDomain
          << ")" << Qt::endl;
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
    // Changes as each answered call begins or ends: the customer hangs up the
    // call the agent answered, never one placed after it ended.
    int callTurn = 0;
    QObject::connect(&stage.caller, &SipPeerCore::callProgress, &app, [&](SipPeerCore::CallProgress progress, int) {
        if (progress == SipPeerCore::Answered) {
            out() << "the agent answered; the customer hangs up in " << TalkMs / 1000 << " s" << Qt::endl;
            const int answered = ++callTurn;
            QTimer::singleShot(TalkMs, &app, [&stage, &callTurn, answered] {
                if (callTurn == answered)
                    stage.caller.hangUp();
            });
            return;
        }
        if (progress != SipPeerCore::Ended && progress != SipPeerCore::Failed)
            return;
        ++callTurn;
        if (chatOffered)
            return;
        chatOffered = true;
        QTimer::singleShot(ChatDelayMs, &app, [&stage] { offerChat(stage); });
    });
    QObject::connect(&stage, &ShiftStage::agentJoinedChat, &app, [&stage] {
        QTimer::singleShot(1500, &stage, [&stage] { stage.customerSays(QStringLiteral("Hello, where is my parcel?")); });
    });

    // Read straight from the descriptor: a buffered reader would keep a second line of one
    // arrival until the next one came.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&stage, &input, &pending] {
        char buffer[4096];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, int(got));
        for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            obey(line, stage);
        }
    });
    return app.exec();
}
