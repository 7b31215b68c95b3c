#include "memorytrim.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <malloc.h>

namespace {

// Both live on the GUI thread: request() and trim() run only there.
QTimer *trimTimer = nullptr;
QElapsedTimer firstRequest;

} // namespace

void MemoryTrim::soon()
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    if (QThread::currentThread() == application->thread()) {
        request();
        return;
    }
    QMetaObject::invokeMethod(application, &MemoryTrim::request, Qt::QueuedConnection);
}

void MemoryTrim::request()
{
    if (!trimTimer) {
        trimTimer = new QTimer(QCoreApplication::instance());
        trimTimer->setSingleShot(true);
        QObject::connect(trimTimer, &QTimer::timeout, &MemoryTrim::trim);
        QObject::connect(trimTimer, &QObject::destroyed, [] { trimTimer = nullptr; });
    }
    if (!trimTimer->isActive()) {
        firstRequest.start();
        trimTimer->start(QuietMs);
        return;
    }
    // Each close moves the trim past it, within the longest wait.
    const qint64 left = LongestWaitMs - firstRequest.elapsed();
    trimTimer->start(int(qBound<qint64>(0, left, QuietMs)));
}

void MemoryTrim::trim()
{
    malloc_trim(0);
}
