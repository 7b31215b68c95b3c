// Writes through the logger in a fresh process: logger_probe <instance> <level> <message>
#include "logging/logger.h"
#include "protocol/appidentity.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The names are set before the logger exists, as the test does, so both processes resolve the
    // same writable data folder for their logs.
    QCoreApplication::setOrganizationName(QLatin1String(AppIdentity::Organization));
    QCoreApplication::setApplicationName(QLatin1String(AppIdentity::Application));
    const QStringList args = app.arguments();
    // Exit code 2 marks wrong usage; the test's runProbe reports an abnormal end, such as after a
    // fatal line, as -1 instead.
    if (args.size() != 4)
        return 2;
    Logger *logger = Logger::instance(args.at(1));
    logger->write(static_cast<LogLevel::Level>(args.at(2).toInt()), QStringLiteral("Probe_Class"), args.at(3));
    delete logger;
    return 0;
}
