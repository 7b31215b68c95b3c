// The softphone's SIP engine in a process of its own: whatever a peer sends
// can end this process, never the agent's program, which supervises it.

#include "enginechannel.h"
#include "enginehost.h"
#include "qvsip.h"
#include "readjournal.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption channel(QStringLiteral("channel"), QStringLiteral("descriptor"), QStringLiteral("fd"));
    const QCommandLineOption organization(QStringLiteral("organization"), QStringLiteral("name"), QStringLiteral("name"));
    const QCommandLineOption application(QStringLiteral("application"), QStringLiteral("name"), QStringLiteral("name"));
    const QCommandLineOption journal(QStringLiteral("journal"), QStringLiteral("path"), QStringLiteral("path"));
    parser.addOptions({channel, organization, application, journal});
    parser.process(app);

    bool numeric = false;
    const int descriptor = parser.value(channel).toInt(&numeric);
    if (!numeric || descriptor < 0) {
        fprintf(stderr, "vexto-sip-engine: started without a channel to the program\n");
        return 2;
    }
    // The engine's folders are the program's.
    QCoreApplication::setOrganizationName(parser.value(organization));
    QCoreApplication::setApplicationName(parser.value(application));
    if (parser.isSet(journal) && !softphone::ReadJournal::open(parser.value(journal)))
        fprintf(stderr, "vexto-sip-engine: cannot open the journal %s\n", qPrintable(parser.value(journal)));

    softphone::EngineChannel link(descriptor);
    QvSIP *engine = QvSIP::instance(&app);
    softphone::EngineHost host(engine, &link);
    // The program is gone: the engine stops (hangs up, unregisters) on the way out.
    QObject::connect(&link, &softphone::EngineChannel::lost, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    host.greet();
    const int result = app.exec();
    if (engine->isRunning())
        engine->stop();
    return result;
}
