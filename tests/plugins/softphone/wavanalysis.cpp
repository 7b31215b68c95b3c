/*
 * Writes mono 16-bit PCM sine tones as WAV files and measures recorded WAV files in fixed blocks
 * of frames. readPcm parses a file into a Pcm that both measures read. blockLevels gives each
 * block's root-mean-square level, and toneLevels gives the amplitude of one frequency through a
 * Goertzel filter. pattern turns such levels into one letter a block, which matches checks against
 * a regular expression and firstLoud searches; longestRunBelow works on the levels directly. A
 * file that cannot be read or parsed yields no blocks, so every measure of it is empty.
 */
#include "wavanalysis.h"

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QtEndian>
#include <QVector>

#include <cmath>

namespace {

// Samples stay as raw little-endian bytes. frames() drops a trailing partial frame, so 1603 bytes
// in stereo give 400 frames, and it is 0 when channels is 0.
struct Pcm {
    int channels = 0;
    int rate = 0;
    QByteArray data;
    int frames() const { return channels > 0 ? data.size() / 2 / channels : 0; }
    double sample(int frame, int channel) const
    {
        // Samples are interleaved frame by frame: frame 3, channel 1 of stereo starts at byte
        // (3*2+1)*2 = 14. Dividing by 32768 maps -32768..32767 to -1 up to just under 1.
        return qFromLittleEndian<qint16>(data.constData() + (frame * channels + channel) * 2) / 32768.0;
    }
};

Pcm readPcm(const QString &wavFile)
{
    Pcm pcm;
    QFile file(wavFile);
    if (!file.open(QIODevice::ReadOnly))
        return pcm;
    const QByteArray wav = file.readAll();
    const int dataAt = wav.indexOf("data");
    // An unreadable or unparsed file returns channels 0 and rate 0, which every measure treats as
    // no blocks.
    if (wav.size() < 44 || dataAt < 0)
        return pcm;
    // Channel count and sample rate are read at their offsets in the canonical 44-byte header. The
    // samples start 8 bytes after the "data" tag, past the tag and its 4-byte size.
    pcm.channels = qFromLittleEndian<quint16>(wav.constData() + 22);
    pcm.rate = int(qFromLittleEndian<quint32>(wav.constData() + 24));
    pcm.data = wav.mid(dataAt + 8);
    return pcm;
}

// Writes the low `size` bytes of value, least significant first: 8000 with size 4 gives 0x40 0x1F
// 0x00 0x00.
void appendLE(QByteArray &bytes, quint32 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xff));
}

} // namespace

bool WavAnalysis::writeTone(const QString &path, int frequency, double seconds, int sampleRate, double amplitude)
{
    return writeTones(path, {{frequency, seconds}}, sampleRate, amplitude);
}

bool WavAnalysis::writeTones(const QString &path, const QList<TonePart> &parts, int sampleRate, double amplitude)
{
    QVector<qint16> pcm;
    for (const TonePart &part : parts) {
        // The sample count is truncated: 0.25 s at 8000 Hz gives 2000 samples. Because i restarts
        // at 0, each part's sine starts at phase 0.
        const int samples = int(part.seconds * sampleRate);
        for (int i = 0; i < samples; ++i)
            pcm.append(qint16(amplitude * 32768 * std::sin(2 * M_PI * part.frequency * i / sampleRate)));
    }
    const int samples = pcm.size();
    // Builds the 44-byte header. The RIFF size counts everything after its own field (36 header
    // bytes plus the samples), then comes a 16-byte fmt chunk for mono 16-bit PCM with byte rate
    // sampleRate*2 and block align 2.
    QByteArray wav("RIFF");
    appendLE(wav, quint32(36 + samples * 2), 4);
    wav.append("WAVEfmt ");
    appendLE(wav, 16, 4);
    appendLE(wav, 1, 2); // PCM
    appendLE(wav, 1, 2); // mono
    appendLE(wav, quint32(sampleRate), 4);
    appendLE(wav, quint32(sampleRate * 2), 4);
    appendLE(wav, 2, 2);
    appendLE(wav, 16, 2);
    wav.append("data");
    appendLE(wav, quint32(samples * 2), 4);
    for (qint16 sample : qAsConst(pcm))
        appendLE(wav, quint16(sample), 2);
    QFile file(path);
    // Returns false if the file cannot be opened or not every byte is written.
    return file.open(QIODevice::WriteOnly) && file.write(wav) == wav.size();
}

QList<double> WavAnalysis::blockLevels(const QString &wavFile)
{
    const Pcm pcm = readPcm(wavFile);
    QList<double> levels;
    // A block is a tenth of a second of frames, which is 800 at 8000 Hz. Trailing frames short of
    // a full block are dropped, and a rate under 10 gives no blocks.
    const int block = pcm.rate / 10;
    for (int first = 0; block > 0 && first + block <= pcm.frames(); first += block) {
        double sum = 0;
        for (int frame = first; frame < first + block; ++frame) {
            for (int channel = 0; channel < pcm.channels; ++channel)
                sum += pcm.sample(frame, channel) * pcm.sample(frame, channel);
        }
        // Takes the mean square over every sample of every channel in the block, then its root.
        levels.append(std::sqrt(sum / (block * pcm.channels)));
    }
    return levels;
}

// Goertzel's filter over each block.
QList<double> WavAnalysis::toneLevels(const QString &wavFile, int frequency, int blockMs)
{
    const Pcm pcm = readPcm(wavFile);
    QList<double> levels;
    // Checked before the coefficient is computed, which also keeps an unread file's rate of 0 from
    // being divided by.
    const int block = pcm.rate * blockMs / 1000;
    if (block <= 0)
        return levels;
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / pcm.rate);
    for (int first = 0; first + block <= pcm.frames(); first += block) {
        double previous = 0, beforePrevious = 0;
        for (int frame = first; frame < first + block; ++frame) {
            const double current = pcm.sample(frame, 0) + coefficient * previous - beforePrevious;
            beforePrevious = previous;
            previous = current;
        }
        // This is the squared magnitude of the frequency's component after the block. For a sine
        // of amplitude A at that frequency it is about (A*block/2)², so 2*sqrt(power)/block gives
        // back A, e.g. 0.5 for writeTone's default. std::max keeps a rounding result just under
        // zero out of sqrt.
        const double power =
            previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
        levels.append(2 * std::sqrt(std::max(0.0, power)) / block);
    }
    return levels;
}

QString WavAnalysis::pattern(const QList<double> &levels, double loud, double quiet)
{
    QString letters;
    // For example, levels 0.05, 0.01 and 0.001 with the default thresholds 0.03 and 0.006 give
    // "LMQ".
    for (double level : levels)
        letters += level >= loud ? QLatin1Char('L') : level < quiet ? QLatin1Char('Q') : QLatin1Char('M');
    return letters;
}

bool WavAnalysis::matches(const QString &letters, QString expected)
{
    // Stands for a loud block, or for one to three M or Q blocks followed by an L that the
    // lookahead leaves unconsumed for the rest of the expression. The rest of expected is a plain
    // regular expression, unanchored unless it has ^ and $.
    expected.replace(QStringLiteral("<loud>"), QStringLiteral("(?:L|[MQ]{1,3}(?=L))"));
    return QRegularExpression(expected).match(letters).hasMatch();
}

int WavAnalysis::longestRunBelow(const QList<double> &levels, double level, int from, int to)
{
    int longest = 0;
    int run = 0;
    // The range is clamped to the list, so an empty or out-of-range range gives 0. For example,
    // 0.001, 0.001, 0.05, 0.001 below 0.006 give runs of 1, 2, 0, 1 and a result of 2.
    for (int i = std::max(0, from); i < std::min(int(levels.size()), to); ++i) {
        run = levels.at(i) < level ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

int WavAnalysis::firstLoud(const QString &letters)
{
    return letters.indexOf(QLatin1Char('L'));
}
