/*
 * Connects a sender's signal to a receiver's method by signature string and returns true on
 * success. If either object is null or Qt refuses the connection, it writes one error line under
 * the caller's tag, when a logger exists, and returns false.
 */
#include "pluginconnect.h"

#include "logging/logger.h"

#include <QObject>

namespace PluginConnect {

bool connect(const QObject *sender, const char *signal, const QObject *receiver, const char *method,
             const QString &writerTag)
{
    if (sender && receiver && QObject::connect(sender, signal, receiver, method))
        return true;
    if (Logger *logger = Logger::instance()) {
        const QString senderName = sender ? QString::fromLatin1(sender->metaObject()->className()) : QStringLiteral("null");
        const QString receiverName =
            receiver ? QString::fromLatin1(receiver->metaObject()->className()) : QStringLiteral("null");
        // Adding one to each signature skips the leading code character that SIGNAL() and SLOT()
        // put before it, so the log shows the bare signature.
        logger->write(LogLevel::Error, writerTag,
                      QStringLiteral("Failed to connect %1::%2 to %3::%4")
                          .arg(senderName, QString::fromLatin1(signal + 1), receiverName,
                               QString::fromLatin1(method + 1)));
    }
    return false;
}

} // namespace PluginConnect
