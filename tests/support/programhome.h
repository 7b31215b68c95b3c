#ifndef PROGRAMHOME_H
#define PROGRAMHOME_H

#include <QProcess>
#include <QStringList>
#include <QVariantMap>

// The real program's files inside the test's home: its settings file, written
// before it starts, and its log folder.
namespace ProgramHome {

QString settingsFile();
// The program's data folder (its databases), and its log folder inside it.
QString dataFolder();
QString logFolder();
// Writes "group/key" values into the settings file.
void writeSettings(const QVariantMap &values);
// The value of a plugin list setting enabling these plugin files.
QString pluginList(const QStringList &fileNames);
// Starts the program minimised, without a server link, and waits until its
// local web socket server runs: its "ws://127.0.0.1:<port>" address, or an
// empty string.
QString startUntilServing(QProcess &program, const QString &path, int timeoutMs);
// Waits until the started program's local web socket server runs: its address, or empty.
QString servingAddress(int timeoutMs);
// Ends it by its pid.
bool stop(QProcess &program);

} // namespace ProgramHome

#endif // PROGRAMHOME_H
