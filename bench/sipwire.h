#ifndef SIPWIRE_H
#define SIPWIRE_H

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

// UDP packets on the loopback interface, stamped by the kernel as they cross
// it (a packet socket on "lo": the benchmark runs as root of a network
// namespace of its own). A peer's own loop then adds nothing to the times:
// a packet counts when it reaches its receiver's socket, whenever that peer
// reads it.
class SipWire
{
public:
    SipWire() = default;
    ~SipWire();
    SipWire(const SipWire &) = delete;
    SipWire &operator=(const SipWire &) = delete;

    bool start();
    // Forgets the packets seen so far.
    void clear();
    // When the first packet seen from port `from` to port `to` whose payload
    // starts with `start` crossed the interface (ns of the real-time clock);
    // 0 when none was seen.
    qint64 seen(quint16 from, quint16 to, const QByteArray &start) const;

private:
    struct Packet {
        qint64 atNs;
        quint16 from;
        quint16 to;
        QByteArray head;
    };
    void run();

    int m_socket = -1;
    mutable std::mutex m_lock;
    std::vector<Packet> m_packets;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

#endif // SIPWIRE_H
