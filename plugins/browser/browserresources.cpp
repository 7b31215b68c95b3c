#include "browserresources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE may not be used inside a namespace.
static void initBrowserResources()
{
    Q_INIT_RESOURCE(browser);
}

namespace browser {

void initResources()
{
    initBrowserResources();
}

} // namespace browser
