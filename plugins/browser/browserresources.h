#ifndef BROWSERRESOURCES_H
#define BROWSERRESOURCES_H

namespace browser {

// Registers the compiled-in pages, scripts and icons of the browser library.
void initResources();

} // namespace browser

#endif // BROWSERRESOURCES_H
