#ifndef SAFEFILENAME_H
#define SAFEFILENAME_H

#include <QString>

// Values from outside (agent ids, tenants) become parts of file names. This
// keeps them inside their folder: separators, control characters and the names
// "." and ".." are percent-encoded, everything else stays byte-identical.
namespace SafeFileName {
QString part(const QString &value);
// True when a name could leave its folder or hide control characters.
bool isUnsafe(const QString &name);
}

#endif // SAFEFILENAME_H
