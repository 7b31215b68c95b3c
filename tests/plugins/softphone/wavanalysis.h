#ifndef WAVANALYSIS_H
#define WAVANALYSIS_H

#include <QList>
#include <QString>

// Tone files for SIP tests and measures of what a phone recorded: levels of
// 16-bit PCM WAV files in blocks of 100 ms (or shorter, told).
namespace WavAnalysis {

// One part of a tone file: a sine of `frequency` Hz for `seconds`.
struct TonePart {
    int frequency;
    double seconds;
};

// A mono 16-bit sine of `frequency` Hz, at half of full scale unless told.
bool writeTone(const QString &path, int frequency, double seconds, int sampleRate = 8000, double amplitude = 0.5);
// The parts one after the other, each a sine at half of full scale unless told.
bool writeTones(const QString &path, const QList<TonePart> &parts, int sampleRate = 8000, double amplitude = 0.5);
// Root-mean-square level (0..1) of each block, all channels mixed.
QList<double> blockLevels(const QString &wavFile);
// Amplitude (0..1) of the `frequency` Hz component of each block of
// `blockMs` ms, first channel.
QList<double> toneLevels(const QString &wavFile, int frequency, int blockMs = 100);
// The longest run of levels below `level` in `levels[from, to)`, in blocks.
int longestRunBelow(const QList<double> &levels, double level, int from, int to);
// The levels a tone's blocks are judged by: heard at `Loud` and above, silent below `Quiet`.
constexpr double Loud = 0.03;
constexpr double Quiet = 0.006;
// One letter a block: "L" at or above `loud`, "Q" below `quiet`, "M" between.
QString pattern(const QList<double> &levels, double loud = Loud, double quiet = Quiet);
// Whether the letters of `pattern()` match the regular expression `expected`,
// in which "<loud>" stands for a loud block or a short gap before one: on a
// loaded machine a mixed or played sound may drop a few blocks.
bool matches(const QString &letters, QString expected);
// The block of the first "L" in `letters`, or -1.
int firstLoud(const QString &letters);

} // namespace WavAnalysis

#endif // WAVANALYSIS_H
