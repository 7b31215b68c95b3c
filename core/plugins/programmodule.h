#ifndef PROGRAMMODULE_H
#define PROGRAMMODULE_H

#include <QString>

// The program's own modules (libvexto-*.so opened on first use) are built and
// installed beside the runtime library, wherever the program runs from.
namespace ProgramModule {
// The file name QLibrary takes for the module `name` ("vexto-ringtone").
QString path(const char *name);
} // namespace ProgramModule

#endif // PROGRAMMODULE_H
