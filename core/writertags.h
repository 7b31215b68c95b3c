#ifndef WRITERTAGS_H
#define WRITERTAGS_H

#include <QString>

// The fixed tags that native classes put on their log lines and settings writes.
namespace WriterTag {
inline const QString ApplicationManager = QStringLiteral("ApplicationManager_Class");
inline const QString AudioDevice = QStringLiteral("AudioDevice_Class");
inline const QString ScreenPop = QStringLiteral("ScreenPop_Class");
inline const QString VextoCmd = QStringLiteral("VextoCMD_Class");
}

#endif // WRITERTAGS_H
