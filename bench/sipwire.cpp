/*
 * Captures UDP packets on the loopback interface with a packet socket and records, for each
 * incoming one, the kernel's receive time, its source and destination ports, and the first 16
 * bytes of its payload, so callers can ask when a given SIP message crossed the wire. start opens
 * and binds the socket and launches a reader thread running run. clear and seen share the packet
 * list with that thread under m_lock. The destructor stops the thread through m_stop and joins it.
 */
#include "sipwire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Enough of a payload to tell a SIP request's method or a response's status.
constexpr int HeadBytes = 16;

} // namespace

// m_stop must be set before the join, because the reader only checks it between receives; the 100
// ms receive timeout from start bounds the wait.
SipWire::~SipWire()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_socket >= 0)
        ::close(m_socket);
}

bool SipWire::start()
{
    // SOCK_DGRAM on a packet socket strips the link-layer header, so the buffer in run starts at
    // the IP header.
    m_socket = ::socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
    if (m_socket < 0)
        return false;
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(ETH_P_IP);
    local.sll_ifindex = int(if_nametoindex("lo"));
    const int on = 1;
    // The reader wakes now and then to see whether it is to stop.
    const timeval wake{0, 100000};
    // On any failure the socket stays open for the destructor to close, and no thread is started.
    if (local.sll_ifindex == 0 || ::bind(m_socket, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
        || ::setsockopt(m_socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0
        || ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake) != 0)
        return false;
    m_thread = std::thread([this] { run(); });
    return true;
}

void SipWire::clear()
{
    std::lock_guard<std::mutex> locked(m_lock);
    m_packets.clear();
}

// Scans in arrival order and returns the receive time of the first match, in ns since the epoch,
// or 0 when nothing matches.
qint64 SipWire::seen(quint16 from, quint16 to, const QByteArray &start) const
{
    std::lock_guard<std::mutex> locked(m_lock);
    for (const Packet &packet : m_packets) {
        if (packet.from == from && packet.to == to && packet.head.startsWith(start))
            return packet.atNs;
    }
    return 0;
}

void SipWire::run()
{
    unsigned char buffer[256];
    char control[CMSG_SPACE(sizeof(timespec))];
    while (!m_stop) {
        sockaddr_ll source{};
        iovec data{buffer, sizeof buffer};
        msghdr message{};
        message.msg_name = &source;
        message.msg_namelen = sizeof source;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // With MSG_TRUNC, length is the packet's full size even beyond the 256-byte buffer, hence
        // the clamp just below.
        const ssize_t length = ::recvmsg(m_socket, &message, MSG_TRUNC);
        // Loopback shows each packet twice, going out and coming in: it counts as it comes in.
        if (length <= 0 || source.sll_pkttype == PACKET_OUTGOING)
            continue;
        const size_t read = std::min(size_t(length), sizeof buffer);
        const auto *ip = reinterpret_cast<const iphdr *>(buffer);
        // ihl counts 32-bit words: an ihl of 5 gives 20 bytes, so the payload starts at byte 28,
        // after the 8-byte UDP header.
        const size_t ipLength = size_t(ip->ihl) * 4;
        if (read < ipLength + sizeof(udphdr) || ip->version != 4 || ip->protocol != IPPROTO_UDP)
            continue;
        const auto *udp = reinterpret_cast<const udphdr *>(buffer + ipLength);
        const size_t payload = ipLength + sizeof(udphdr);
        qint64 atNs = 0;
        for (cmsghdr *item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item)) {
            if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_TIMESTAMPNS) {
                const auto *at = reinterpret_cast<const timespec *>(CMSG_DATA(item));
                // atNs stays 0 if the kernel attached no timestamp.
                atNs = qint64(at->tv_sec) * 1000000000 + at->tv_nsec;
            }
        }
        Packet packet{atNs, ntohs(udp->source), ntohs(udp->dest),
                      QByteArray(reinterpret_cast<const char *>(buffer + payload),
                                 int(std::min<size_t>(HeadBytes, read - payload)))};
        std::lock_guard<std::mutex> locked(m_lock);
        m_packets.push_back(std::move(packet));
    }
}
