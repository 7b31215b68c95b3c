/*
 * Lays a fixed array of slots over a file. The worker maps the file shared and fills one slot for
 * each message it hands to the stack. The supervisor creates the file beforehand and reads it with
 * ordinary file reads after the worker ends. Because the mapping is shared, writes reach the file
 * even if the worker dies while reading a message.
 */
#include "readjournal.h"

#include <QFile>

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace softphone {

namespace {

constexpr quint32 Magic = 0x564a524e; // "VJRN"

struct Slot
{
    // A counter per process, starting at 1; 0 marks a slot never written, which read() skips.
    quint64 sequence;
    quint64 digest;
    quint8 inFlight;
    char source[63];
    char callId[128];
    char cseq[64];
};

struct Layout
{
    quint32 magic;
    quint32 next;
    Slot entries[ReadJournal::Slots];
};

Layout *s_layout = nullptr;
Slot *s_current = nullptr;
quint64 s_sequence = 0;

void copyText(char *target, size_t size, const QString &text)
{
    // Cut to size - 1 bytes, so the zero-filled field always ends with a NUL that strnlen finds in
    // textOf.
    const QByteArray bytes = text.toUtf8().left(int(size) - 1);
    memset(target, 0, size);
    memcpy(target, bytes.constData(), size_t(bytes.size()));
}

QString textOf(const char *field, size_t size)
{
    return QString::fromUtf8(field, int(strnlen(field, size)));
}

} // namespace

bool ReadJournal::create(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    Layout empty{};
    empty.magic = Magic;
    return file.write(reinterpret_cast<const char *>(&empty), sizeof empty) == qint64(sizeof empty);
}

bool ReadJournal::open(const QString &path)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    // The descriptor can be closed right after mapping; the mapping stays valid until munmap.
    void *mapped = mmap(nullptr, sizeof(Layout), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    ::close(descriptor);
    if (mapped == MAP_FAILED)
        return false;
    auto *layout = static_cast<Layout *>(mapped);
    if (layout->magic != Magic) {
        munmap(mapped, sizeof(Layout));
        return false;
    }
    s_layout = layout;
    return true;
}

bool ReadJournal::isOpen()
{
    return s_layout;
}

void ReadJournal::begin(const QString &source, const char *data, size_t length)
{
    if (!s_layout)
        return;
    const MessageMark mark = MessageMark::of(source, data, length);
    // next wraps at Slots, so the oldest slot is reused: with 16 slots the 17th message overwrites
    // slot 0.
    Slot &slot = s_layout->entries[s_layout->next % Slots];
    s_layout->next = (s_layout->next + 1) % Slots;
    // inFlight is cleared while the fields are rewritten and set only afterwards, so a slot left
    // half-written at a crash does not read as in flight.
    slot.inFlight = 0;
    slot.sequence = ++s_sequence;
    slot.digest = mark.digest;
    copyText(slot.source, sizeof slot.source, mark.source);
    copyText(slot.callId, sizeof slot.callId, mark.callId);
    copyText(slot.cseq, sizeof slot.cseq, mark.cseq);
    slot.inFlight = 1;
    // end() clears the flag through this pointer; a begin() with no end() before the next one
    // leaves the earlier slot marked in flight.
    s_current = &slot;
}

void ReadJournal::end()
{
    if (s_current)
        s_current->inFlight = 0;
    s_current = nullptr;
}

QList<ReadJournal::Entry> ReadJournal::read(const QString &path)
{
    QFile file(path);
    Layout layout{};
    if (!file.open(QIODevice::ReadOnly)
        || file.read(reinterpret_cast<char *>(&layout), sizeof layout) != qint64(sizeof layout)
        || layout.magic != Magic)
        return {};
    std::vector<const Slot *> used;
    for (const Slot &slot : layout.entries) {
        if (slot.sequence)
            used.push_back(&slot);
    }
    // Highest sequence first, so the newest message leads wherever next has wrapped to.
    std::sort(used.begin(), used.end(), [](const Slot *a, const Slot *b) { return a->sequence > b->sequence; });
    QList<Entry> entries;
    for (const Slot *slot : used) {
        Entry entry;
        entry.mark.source = textOf(slot->source, sizeof slot->source);
        entry.mark.digest = slot->digest;
        entry.mark.callId = textOf(slot->callId, sizeof slot->callId);
        entry.mark.cseq = textOf(slot->cseq, sizeof slot->cseq);
        entry.inFlight = slot->inFlight;
        entries.append(entry);
    }
    return entries;
}

} // namespace softphone
