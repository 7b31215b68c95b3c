#include "memorytrim.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>

#include <malloc.h>

void MemoryTrim::soon()
{
    static std::atomic_bool scheduled{false};
    QCoreApplication *application = QCoreApplication::instance();
    if (!application || scheduled.exchange(true))
        return;
    QTimer::singleShot(DelayMs, application, [] {
        scheduled = false;
        malloc_trim(0);
    });
}
