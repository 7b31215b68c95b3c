#ifndef TESTAUDIOOUTPUT_H
#define TESTAUDIOOUTPUT_H

#include <QString>

// An ALSA output device for tests that needs no sound card: everything played
// on it lands in a file. The set-up is process-wide and inherited by the
// programs a test starts; call it before the first audio call.
namespace TestAudioOutput {
// The device name to select.
inline const QString DeviceName = QStringLiteral("vexto_ring");
// Writes the ALSA configuration into `folder`, points ALSA at it (and PulseAudio
// nowhere) and returns the path of the file that receives the played bytes.
QString install(const QString &folder);
}

#endif // TESTAUDIOOUTPUT_H
