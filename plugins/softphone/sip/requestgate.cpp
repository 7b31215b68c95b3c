#include "requestgate.h"

#include "addresscheck.h"
#include "answercheck.h"
#include "bodycheck.h"
#include "datagramcheck.h"
#include "framingcheck.h"
#include "headerline.h"
#include "headsyntax.h"
#include "protocol/sipheaders.h"
#include "quarantine.h"
#include "readjournal.h"
#include "sdplimits.h"
#include "sipwords.h"
#include "stackguard.h"
#include "stacktext.h"
#include "transferwatch.h"
#include "unansweredoffer.h"

#include <QByteArrayList>
#include <QRandomGenerator>

#include <algorithm>
#include <belle-sip/belle-sip.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

struct belle_sip_channel;

// The stack's own, exported though not in its public headers.
extern "C" const struct addrinfo *belle_sip_channel_get_peer(belle_sip_channel *channel);
extern "C" const char *belle_sip_channel_get_local_address(belle_sip_channel *channel, int *port);
extern "C" int belle_sip_channel_is_reliable(const belle_sip_channel *channel);
extern "C" const char *belle_sip_channel_get_transport_name(const belle_sip_channel *channel);
extern "C" belle_sip_dialog_t *belle_sip_provider_find_dialog_from_message(belle_sip_provider_t *provider,
                                                                         belle_sip_message_t *message, int asServer);
extern "C" belle_sip_server_transaction_t *belle_sip_provider_find_matching_server_transaction(
    belle_sip_provider_t *provider, belle_sip_request_t *request);
extern "C" belle_sip_client_transaction_t *
belle_sip_provider_find_matching_pending_subscribe_client_transaction_from_notify_req(belle_sip_provider_t *provider,
                                                                                      belle_sip_request_t *request);

namespace {

// Far beyond any phone's or proxy's request, far below what breaks the stack
// (a display name past about 1,020 characters crashes its call and chat code:
// a longer one is cut before the stack reads it).
constexpr int MaxHeaders = 100;
constexpr int MaxHeaderChars = 4096;
constexpr int MaxDisplayNameChars = 256;
constexpr int MaxUriChars = 1024;
// Lines the stack's parser is not given at all: it takes minutes over a
// Request-URI of some kilobytes.
constexpr int MaxStartLineChars = MaxUriChars + 64;
constexpr int MaxHeaderLineChars = 2 * MaxHeaderChars;
constexpr int MaxBodyBytes = 16384;
// The stack writes a MESSAGE's Content-Type parameters into 1,024 bytes on its
// call stack and ends them one byte past when they fill it.
constexpr int MaxContentTypeParameterChars = 1000;
constexpr int MaxSdpLines = 200;
constexpr int MaxPayloadTypes = 64;
constexpr int MaxPort = 65535;
// Calls from one address that is not a registrar's, per window.
constexpr int StrangerCallsPerWindow = 5;
constexpr qint64 StrangerCallWindowMs = 10000;
// Requests outside a dialog of each kind, through a registrar and from
// elsewhere apart: a burst, then a steady rate. Far above what a phone's
// day brings, far below what holds the stack's turns back; the rest are
// answered 503 before the stack does any work for them.
struct Rate {
    double burst;
    double perSecond;
    const char *what;
};
constexpr Rate Rates[] = {{10, 5, "new calls"}, {20, 5, "MESSAGEs"}, {20, 10, "other requests"}};
constexpr int RetryAfterSec = 5;
// A branch of this form names its transaction; the stack computes one for any other.
constexpr char BranchCookie[] = "z9hG4bK";
// Requests of a ringing call's dialog spared the rate bound: a caller's few.
constexpr int EarlyDialogRequests = 10;
// A flood is over once this long has passed without a refusal.
constexpr qint64 FloodOverMs = 5000;

softphone::RequestGate *s_gate = nullptr;
// The channel whose data the stack is reading, whose peer sent the message being dispatched.
belle_sip_channel *s_channel = nullptr;
quint64 s_reads = 0;
// Heads the gate refused before the stack parsed them.
quint64 s_refusedHeads = 0;
constexpr int MaxRefusedReadsPerTurn = 64;

using ProcessData = int (*)(belle_sip_channel *, unsigned int);
using Receive = int (*)(belle_sip_channel *, void *, size_t);
using ParseRaw = belle_sip_message_t *(*)(const char *, size_t, size_t *);
using Dispatch = void (*)(belle_sip_provider_t *, belle_sip_message_t *);
// Declared by the stack's headers without C linkage: found by its C name.
using GetSocket = int (*)(belle_sip_source_t *);

// The stack library's own definition of a function the program wraps.
template <typename Function> Function stackFunction(const char *name)
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&belle_sip_message_get_header), &info))
        return nullptr;
    void *library = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    return library ? reinterpret_cast<Function>(dlsym(library, name)) : nullptr;
}

// An address as "host:port", a mapped IPv4 address as IPv4.
QString addressText(const sockaddr *given, socklen_t length)
{
    sockaddr_storage address{};
    memcpy(&address, given, std::min<size_t>(length, sizeof address));
    const auto *inet6 = reinterpret_cast<const sockaddr_in6 *>(given);
    if (given->sa_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&inet6->sin6_addr)) {
        auto *inet = reinterpret_cast<sockaddr_in *>(&address);
        inet->sin_family = AF_INET;
        inet->sin_port = inet6->sin6_port;
        memcpy(&inet->sin_addr, &inet6->sin6_addr.s6_addr[12], 4);
        length = sizeof(sockaddr_in);
    }
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<sockaddr *>(&address), length, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV)
        != 0)
        return QString();
    const QString name = QString::fromLatin1(host);
    return (name.contains(QLatin1Char(':')) ? QLatin1Char('[') + name + QLatin1Char(']') : name) + QLatin1Char(':')
        + QString::fromLatin1(port);
}

QString sourceOf(belle_sip_channel *channel)
{
    const struct addrinfo *peer = channel ? belle_sip_channel_get_peer(channel) : nullptr;
    return peer && peer->ai_addr ? addressText(peer->ai_addr, peer->ai_addrlen) : QString();
}

// A source for a log line.
QString senderText(const QString &source)
{
    return source.isEmpty() ? QStringLiteral("an unknown source") : source;
}

QString methodOf(belle_sip_request_t *request)
{
    return QString::fromUtf8(belle_sip_request_get_method(request));
}

// A header a response copies from its request: one too long is not sent back.
bool echoed(const QByteArray &name)
{
    return std::any_of(std::cbegin(SipWords::TransactionHeaders), std::cend(SipWords::TransactionHeaders),
                       [&name](const char *copied) { return softphone::HeaderLine::is(name, copied); });
}

QString checkDisplayName(const char *headerName, const char *displayName)
{
    if (!displayName)
        return QString();
    const QByteArray bytes(displayName);
    if (QString::fromUtf8(bytes).toUtf8() != bytes)
        return QStringLiteral("%1 display name is not UTF-8").arg(QLatin1String(headerName));
    return QString();
}

// Cuts a display name longer than the stack takes; the length it had, or 0 when it was kept.
int cutDisplayName(belle_sip_header_address_t *address)
{
    const char *displayName = belle_sip_header_address_get_displayname(address);
    const QString name = displayName ? QString::fromUtf8(displayName) : QString();
    if (name.size() <= MaxDisplayNameChars)
        return 0;
    const int keep = name.at(MaxDisplayNameChars - 1).isHighSurrogate() ? MaxDisplayNameChars - 1 : MaxDisplayNameChars;
    belle_sip_header_address_set_displayname(address, name.left(keep).toUtf8().constData());
    return name.size();
}

// The Content-Type parameters as the stack writes them (";name=value" each).
int contentTypeParameterChars(belle_sip_header_content_type_t *type)
{
    auto *parameters = BELLE_SIP_PARAMETERS(type);
    size_t length = 0;
    for (const belle_sip_list_t *item = belle_sip_parameters_get_parameter_names(parameters); item; item = item->next) {
        const auto *name = static_cast<const char *>(item->data);
        const char *value = belle_sip_parameters_get_parameter(parameters, name);
        length += 1 + strlen(name) + (value ? 1 + strlen(value) : 0);
    }
    return int(std::min(length, size_t(INT_MAX)));
}

// What the stack's offer-answer code would trip on, or an empty text.
QString checkSdp(const QByteArray &body)
{
    const QByteArrayList lines = body.split('\n');
    if (lines.size() > MaxSdpLines)
        return QStringLiteral("SDP of more than %1 lines").arg(MaxSdpLines);
    for (QByteArray line : lines) {
        line = line.trimmed();
        if (line.startsWith("m=")) {
            const QByteArrayList fields = line.mid(2).split(' ');
            bool number = false;
            const uint port = fields.value(1).split('/').value(0).toUInt(&number);
            if (!number || port > MaxPort)
                return QStringLiteral("SDP media port out of range");
            if (fields.size() - 3 > MaxPayloadTypes)
                return QStringLiteral("SDP media line of more than %1 payload types").arg(MaxPayloadTypes);
        } else if (line.startsWith("c=") && line.mid(2).simplified().split(' ').size() < 3) {
            return QStringLiteral("SDP connection without an address");
        }
    }
    return QString();
}

bool isToLine(const QByteArray &line)
{
    return softphone::HeaderLine::is(softphone::HeaderLine::name(line), SipWords::ToHeader);
}

// The top Via's branch: the first of several values on one line, or the only one.
QByteArray topViaBranch(const QByteArray &value)
{
    const int comma = value.indexOf(',');
    return softphone::HeaderLine::parameter(comma < 0 ? value : value.left(comma), "branch");
}

// A request of only what the stack's dialog and transaction lookups read.
belle_sip_request_t *lookupRequest(const QByteArray &method, const QByteArray &callId, const QByteArray &fromTag,
                                   const QByteArray &toTag, const QByteArray &branch, const QByteArray &event)
{
    belle_sip_request_t *request = belle_sip_request_new();
    belle_sip_object_ref(request);
    belle_sip_request_set_method(request, method.constData());
    auto *message = BELLE_SIP_MESSAGE(request);
    belle_sip_header_via_t *via = belle_sip_header_via_new();
    belle_sip_header_via_set_branch(via, branch.constData());
    belle_sip_message_add_header(message, BELLE_SIP_HEADER(via));
    belle_sip_header_call_id_t *id = belle_sip_header_call_id_new();
    belle_sip_header_call_id_set_call_id(id, callId.constData());
    belle_sip_message_add_header(message, BELLE_SIP_HEADER(id));
    belle_sip_header_from_t *from = belle_sip_header_from_new();
    if (!fromTag.isEmpty())
        belle_sip_header_from_set_tag(from, fromTag.constData());
    belle_sip_message_add_header(message, BELLE_SIP_HEADER(from));
    belle_sip_header_to_t *to = belle_sip_header_to_new();
    if (!toTag.isEmpty())
        belle_sip_header_to_set_tag(to, toTag.constData());
    belle_sip_message_add_header(message, BELLE_SIP_HEADER(to));
    if (!event.isEmpty()) {
        belle_sip_header_event_t *package = belle_sip_header_event_new();
        belle_sip_header_event_set_package_name(package, event.constData());
        belle_sip_message_add_header(message, BELLE_SIP_HEADER(package));
    }
    return request;
}

// The stack's server transaction the request matches (by its branch; a CANCEL
// or an ACK its INVITE's). A branch without the cookie is not looked up: the
// stack would compute one from the whole request.
belle_sip_server_transaction_t *heldTransaction(belle_sip_provider_t *provider, belle_sip_request_t *request)
{
    auto *via = belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(request), belle_sip_header_via_t);
    const char *branch = via ? belle_sip_header_via_get_branch(via) : nullptr;
    if (!branch || strncmp(branch, BranchCookie, strlen(BranchCookie)) != 0)
        return nullptr;
    return belle_sip_provider_find_matching_server_transaction(provider, request);
}

// Whether the channel is the engine's own UDP port, where a flood's requests
// are answered from their head.
bool answersUnread(belle_sip_channel *channel, int sipPort)
{
    int port = 0;
    return channel && !belle_sip_channel_is_reliable(channel) && belle_sip_channel_get_local_address(channel, &port)
        && port == sipPort;
}

// The socket a channel reads from (a connectionless one shares its listening point's).
int socketOf(belle_sip_channel *channel)
{
    static const auto get = stackFunction<GetSocket>("belle_sip_source_get_socket");
    return get ? get(reinterpret_cast<belle_sip_source_t *>(channel)) : -1;
}

// Whether the next datagram on a connectionless channel's socket, which the
// stack shares between its peers, is from the channel's peer.
bool nextDatagramFrom(belle_sip_channel *channel)
{
    if (belle_sip_channel_is_reliable(channel))
        return false;
    const int socket = socketOf(channel);
    sockaddr_storage sender{};
    socklen_t senderLength = sizeof sender;
    char byte = 0;
    if (socket < 0
        || ::recvfrom(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&sender), &senderLength)
            < 0)
        return false;
    const QString source = sourceOf(channel);
    return !source.isEmpty() && addressText(reinterpret_cast<const sockaddr *>(&sender), senderLength) == source;
}

// What a head says its body's length is, as the stack would read it (0 when it
// says nothing readable).
size_t declaredBodyLength(const char *head, size_t length)
{
    const QByteArray text = QByteArray::fromRawData(head, int(std::min<size_t>(length, INT_MAX)));
    return softphone::HeaderLine::values(text, SipWords::ContentLengthHeader).value(0).toUInt();
}

// An answer needs a Via to go back on; an ACK takes none.
bool answerable(belle_sip_request_t *request)
{
    return methodOf(request) != QLatin1String("ACK") && belle_sip_message_get_header(BELLE_SIP_MESSAGE(request), "Via");
}

// The stack looks for ";boundary=" in a multipart Content-Type as it reads a
// body, and reads through a null pointer when it is not there.
bool multipartWithoutBoundary(const char *head, size_t length)
{
    if (declaredBodyLength(head, length) == 0)
        return false;
    const QByteArray text = QByteArray::fromRawData(head, int(std::min<size_t>(length, INT_MAX)));
    const QByteArrayList types = softphone::HeaderLine::values(text, SipWords::ContentTypeHeader);
    return std::any_of(types.cbegin(), types.cend(), [](const QByteArray &type) {
        return type.trimmed().toLower().startsWith("multipart") && !type.contains(";boundary=");
    });
}

// Stand-ins for heads dropped unread (by the gate, or by the stack's parser
// that cannot read them), dropped on their way to the stack. One is what
// tells the channel its message is over: given none, the stack leaves the
// head in its read buffer, every later datagram goes on behind it, and once
// that buffer is full they are cut short (a flood of refused requests then
// silences the port). One with a body takes it off the connection, so that
// it is never read as the next message. One is a request without a Via: the
// channel learns its public address from a response's Via, and logs a line
// for each response without one.
QSet<const void *> s_standIns;

void forgetStandIn(void *, belle_sip_object_t *standIn)
{
    s_standIns.remove(standIn);
}

belle_sip_message_t *parseStandIn(ParseRaw parse, size_t bodyLength)
{
    const QByteArray text = "DROPPED sip:dropped.invalid SIP/2.0\r\nContent-Length: "
        + QByteArray::number(qulonglong(bodyLength)) + "\r\n\r\n";
    size_t standInLength = 0;
    return parse(text.constData(), size_t(text.size()), &standInLength);
}

// Most heads refused have no body: their stand-in is parsed once and kept.
belle_sip_message_t *emptyStandIn(ParseRaw parse)
{
    static belle_sip_message_t *const standIn = [parse] {
        belle_sip_message_t *parsed = parseStandIn(parse, 0);
        if (parsed) {
            belle_sip_object_ref(parsed);
            s_standIns.insert(parsed);
        }
        return parsed;
    }();
    return standIn;
}

belle_sip_message_t *standInFor(ParseRaw parse, const char *head, size_t length, size_t *parsed)
{
    const size_t bodyLength = declaredBodyLength(head, length);
    belle_sip_message_t *standIn = bodyLength == 0 ? emptyStandIn(parse) : parseStandIn(parse, bodyLength);
    if (!standIn)
        return nullptr;
    if (bodyLength > 0) {
        belle_sip_object_weak_ref(standIn, forgetStandIn, nullptr);
        s_standIns.insert(standIn);
    }
    *parsed = length;
    return standIn;
}

// Whether the message may reach the stack: a worker that ended while the stack
// read one like it keeps it away for a while. Before the stack reads a
// message, the journal shows it being read, for the supervisor.
bool heldAway(const char *buffer, size_t length, belle_sip_channel *channel)
{
    if (!softphone::ReadJournal::isOpen() && softphone::Quarantine::isEmpty())
        return true;
    const QString source = sourceOf(channel);
    const softphone::MessageMark held = softphone::Quarantine::find(source, buffer, length);
    if (!held.source.isEmpty()) {
        s_gate->noteDatagram(channel, QStringLiteral("dropped unread: like the message %1 that the phone engine was "
                                                     "reading when it stopped")
                                          .arg(held.describe()));
        return false;
    }
    softphone::ReadJournal::begin(source, buffer, length);
    return true;
}

} // namespace

// The stack's entry points, wrapped: the program's definitions come before the
// stack library's in the dynamic linker's order, so the stack's own calls reach
// them too. Everything runs on the thread that iterates the stack.
extern "C" {

// A datagram refused from its head costs next to nothing, a turn of the
// stack far more: the ones its sender sent next are read in the same turn,
// or a flood on a busy machine fills the socket's buffer and the kernel
// drops the customer's INVITE.
int belle_sip_channel_process_data(belle_sip_channel *channel, unsigned int events)
{
    static const auto original = stackFunction<ProcessData>("belle_sip_channel_process_data");
    belle_sip_channel *outer = s_channel;
    s_channel = channel;
    int result = BELLE_SIP_CONTINUE;
    for (int read = 0; read < MaxRefusedReadsPerTurn; ++read) {
        const quint64 refused = s_refusedHeads;
        ++s_reads;
        const QString thrown = softphone::StackGuard::run([&] { result = original(channel, events); });
        // The stack is done with what it read: it did not end the worker.
        softphone::ReadJournal::end();
        if (!thrown.isEmpty() && s_gate)
            s_gate->noteDatagram(channel, QStringLiteral("dropped: the stack threw %1 reading it").arg(thrown));
        if (!thrown.isEmpty() || result != BELLE_SIP_CONTINUE || s_refusedHeads == refused
            || !nextDatagramFrom(channel))
            break;
    }
    s_channel = outer;
    return result;
}

int belle_sip_channel_recv(belle_sip_channel *channel, void *buffer, size_t length)
{
    static const auto original = stackFunction<Receive>("belle_sip_channel_recv");
    const int received = original(channel, buffer, length);
    if (received <= 0 || !s_gate || belle_sip_channel_is_reliable(channel))
        return received;
    const softphone::DatagramCheck::Reading reading =
        softphone::DatagramCheck::read(static_cast<const char *>(buffer), size_t(received));
    if (!reading.bad.isEmpty()) {
        s_gate->noteDatagram(channel, QStringLiteral("dropped unread: ") + reading.bad);
        // Read as nothing to read: the channel stays as it was.
        return -EWOULDBLOCK;
    }
    // Bytes past the message would stay in the channel, in front of the next datagram.
    if (reading.messageLength < size_t(received))
        s_gate->noteDatagram(channel, QStringLiteral("with %1 bytes past the body its Content-Length declares: "
                                                     "they are left out")
                                          .arg(size_t(received) - reading.messageLength));
    return int(reading.messageLength);
}

belle_sip_message_t *belle_sip_message_parse_raw(const char *buffer, size_t length, size_t *parsed)
{
    static const auto original = stackFunction<ParseRaw>("belle_sip_message_parse_raw");
    if (s_gate && s_channel && !heldAway(buffer, length, s_channel)) {
        ++s_refusedHeads;
        return standInFor(original, buffer, length, parsed);
    }
    if (s_gate && s_channel && !s_gate->admitHead(buffer, length, s_channel)) {
        ++s_refusedHeads;
        return standInFor(original, buffer, length, parsed);
    }
    belle_sip_message_t *message = nullptr;
    const QString thrown = softphone::StackGuard::run([&] { message = original(buffer, length, parsed); });
    if (!thrown.isEmpty() && s_gate && s_channel)
        s_gate->noteDatagram(s_channel, QStringLiteral("dropped: the stack threw %1 parsing it").arg(thrown));
    // A head the stack cannot parse leaves its body behind just the same.
    return message || !s_gate || !s_channel ? message : standInFor(original, buffer, length, parsed);
}

void belle_sip_provider_dispatch_message(belle_sip_provider_t *provider, belle_sip_message_t *message)
{
    static const auto original = stackFunction<Dispatch>("belle_sip_provider_dispatch_message");
    if (s_standIns.contains(message) || (s_gate && !s_gate->admit(provider, message, s_channel))) {
        belle_sip_object_unref(message);
        return;
    }
    // Kept past the stack's own release of it, to be named if the stack throws.
    belle_sip_object_ref(message);
    const QString thrown = softphone::StackGuard::run([&] { original(provider, message); });
    if (!thrown.isEmpty() && s_gate)
        s_gate->noteThrown(provider, message, s_channel, thrown);
    belle_sip_object_unref(message);
    if (s_gate)
        s_gate->dispatched();
}

} // extern "C"

namespace softphone {

RequestGate::RequestGate(int sipPort, LogSlot log, SlotsShort slotsShort)
    : m_sipPort(sipPort)
    , m_log(std::move(log))
    , m_slotsShort(std::move(slotsShort))
    , m_earlyAllowance(EarlyDialogRequests)
{
    for (int index = 0; index < 2 * RateKinds; ++index)
        m_buckets[index].tokens = Rates[index % RateKinds].burst;
    m_clock.start();
    s_gate = this;
}

RequestGate::~RequestGate()
{
    if (s_gate == this)
        s_gate = nullptr;
}

quint64 RequestGate::reads()
{
    return s_reads;
}

bool RequestGate::isRegistrar(const QString &source) const
{
    return !source.isEmpty() && m_registrars.contains(source);
}

bool RequestGate::admitHead(const char *head, size_t length, belle_sip_channel *channel)
{
    const QString source = sourceOf(channel);
    QString bad = HeadSyntax::check(head, length, {MaxStartLineChars, MaxHeaderLineChars, MaxHeaders});
    if (bad.isEmpty() && multipartWithoutBoundary(head, length))
        bad = QStringLiteral("multipart body without a boundary");
    if (bad.isEmpty()) {
        if (!answersUnread(channel, m_sipPort))
            return true;
        // The stack, given no message, would read a body as the next message's start.
        const Head read = readHead(head, length);
        return read.bodyLength > 0 || admitRate(read, channel, source);
    }
    const QByteArray start(head, int(std::min<size_t>(length, 16)));
    const QByteArray method = start.left(start.indexOf(' '));
    const bool named =
        !method.isEmpty() && std::all_of(method.cbegin(), method.cend(), [](char c) { return c >= 'A' && c <= 'Z'; });
    logFlood({0, bad, UnreadFlood},
             QStringLiteral("SIP %1 from %2 dropped unread: %3")
                 .arg(named ? QString::fromLatin1(method) : QStringLiteral("message"), senderText(source), bad));
    return false;
}

void RequestGate::dispatched()
{
    if (m_dispatched)
        m_dispatched();
}

void RequestGate::noteDatagram(belle_sip_channel *channel, const QString &what)
{
    logFlood({0, what, UnreadFlood}, QStringLiteral("SIP message from %1 %2").arg(senderText(sourceOf(channel)), what));
}

void RequestGate::noteThrown(belle_sip_provider *provider, belle_sip_message_t *message, belle_sip_channel *channel,
                             const QString &thrown)
{
    const bool request = belle_sip_message_is_request(message);
    const QString what = request
        ? methodOf(BELLE_SIP_REQUEST(message))
        : QStringLiteral("response %1").arg(belle_sip_response_get_status_code(BELLE_SIP_RESPONSE(message)));
    const bool answered = request && answerThrown(provider, BELLE_SIP_REQUEST(message));
    const QString reason = QStringLiteral("the stack threw %1 acting on it").arg(thrown);
    logFlood({answered ? 500 : 0, reason, ThrownFlood},
             QStringLiteral("SIP %1 from %2 (Call-ID %3) %4: %5")
                 .arg(what, senderText(sourceOf(channel)), StackText::callId(message).left(128),
                      answered ? QStringLiteral("answered 500") : QStringLiteral("dropped"), reason));
}

// Left unanswered, a request the stack threw on is sent again until its
// sender gives up (a sender over TCP waits for good): it is answered as the
// stack's failure, in the transaction the stack may have opened for it.
bool RequestGate::answerThrown(belle_sip_provider *provider, belle_sip_request_t *request)
{
    if (!answerable(request))
        return false;
    belle_sip_server_transaction_t *transaction = belle_sip_provider_find_matching_server_transaction(provider, request);
    if (transaction && belle_sip_transaction_get_response(BELLE_SIP_TRANSACTION(transaction)))
        return false;
    belle_sip_response_t *response = belle_sip_response_create_from_request(request, 500);
    if (!response)
        return false;
    if (transaction)
        belle_sip_server_transaction_send_response(transaction, response);
    else
        belle_sip_provider_send_response(provider, response);
    return true;
}

// Other cores of the process (a test's peers) have their own providers.
bool RequestGate::serves(belle_sip_provider *provider)
{
    if (provider == m_provider)
        return true;
    if (m_provider)
        return false;
    for (const belle_sip_list_t *item = belle_sip_provider_get_listening_points(provider); item; item = item->next) {
        if (belle_sip_listening_point_get_port(static_cast<belle_sip_listening_point_t *>(item->data)) == m_sipPort) {
            m_provider = provider;
            return true;
        }
    }
    return false;
}

// A request over a channel other than the engine's UDP port (TCP, TLS) is
// counted once parsed.
bool RequestGate::admit(belle_sip_provider *provider, belle_sip_message_t *message, belle_sip_channel *channel)
{
    if (!serves(provider))
        return true;
    const QString source = sourceOf(channel);
    if (!belle_sip_message_is_request(message)) {
        // A redirect or a challenge the stack must not act on is rewritten first.
        if (m_responseCheck)
            m_responseCheck(provider, message, source);
        if (!admitResponse(message, source))
            return false;
        noteResponse(message, source);
        if (m_transferWatch)
            m_transferWatch->noteResponse(message);
        return true;
    }
    auto *request = BELLE_SIP_REQUEST(message);
    Refusal refusal = checkShape(request);
    if (refusal.reason.isEmpty())
        refusal = checkContent(message, methodOf(request), source);
    if (refusal.reason.isEmpty() && waitsForAccounts(request)) {
        holdForAccounts(provider, request, channel, source);
        return false;
    }
    if (refusal.reason.isEmpty())
        refusal = checkEndedCall(request);
    // The stack's transaction lookup reads the addresses checked above.
    if (refusal.reason.isEmpty())
        refusal = checkReturnPath(request, channel);
    const bool throughRegistrar = isRegistrar(source);
    // Before any registrar has answered, every call comes straight to the phone.
    if (refusal.reason.isEmpty() && !m_registrars.isEmpty() && !throughRegistrar)
        refusal = checkStranger(request, source);
    if (refusal.reason.isEmpty() && methodOf(request) == QLatin1String("REFER"))
        refusal = checkRefer(request);
    // Requests without a body on the engine's UDP port were counted from their head.
    if (refusal.reason.isEmpty()
        && (!answersUnread(channel, m_sipPort) || belle_sip_message_get_body_size(message) > 0))
        refusal = checkRate(request, throughRegistrar);
    if (refusal.reason.isEmpty() && !throughRegistrar)
        refusal = checkVoicemailNotice(request);
    if (refusal.reason.isEmpty())
        refusal = checkConferenceNotice(request);
    if (!refusal.reason.isEmpty()) {
        refuse(provider, request, source, refusal);
        return false;
    }
    if (m_transferWatch && m_transferWatch->answers(provider, request))
        return false;
    cutDisplayNames(request, source);
    belle_sip_message_remove_header(message, SipHeaders::ReceivedFrom);
    if (!source.isEmpty())
        belle_sip_message_add_header(message,
                                     belle_sip_header_create(SipHeaders::ReceivedFrom, source.toUtf8().constData()));
    return true;
}

// A caller with a long name is kept: the name is cut, as every header that carries one.
void RequestGate::cutDisplayNames(belle_sip_request_t *request, const QString &source)
{
    belle_sip_list_t *all = belle_sip_message_get_all_headers(BELLE_SIP_MESSAGE(request));
    for (belle_sip_list_t *item = all; item; item = item->next) {
        auto *header = static_cast<belle_sip_header_t *>(item->data);
        if (!BELLE_SIP_OBJECT_IS_INSTANCE_OF(header, belle_sip_header_address_t))
            continue;
        const int length = cutDisplayName(BELLE_SIP_HEADER_ADDRESS(header));
        if (length > 0)
            m_log(QStringLiteral("SIP %1 from %2: %3 display name of %4 characters cut to %5")
                      .arg(methodOf(request), senderText(source), QLatin1String(belle_sip_header_get_name(header)))
                      .arg(length)
                      .arg(MaxDisplayNameChars));
    }
    belle_sip_list_free(all);
}

// Addresses and bodies the stack reads, in a form it survives; a tel:
// identity it would crash on is rewritten, and the rewrite logged.
RequestGate::Refusal RequestGate::checkContent(belle_sip_message_t *message, const QString &what, const QString &source)
{
    const QString framing = FramingCheck::check(message);
    if (!framing.isEmpty())
        return {400, framing};
    QStringList rewrites;
    const AddressCheck::Verdict verdict = AddressCheck::check(message, rewrites);
    for (const QString &rewrite : rewrites)
        m_log(QStringLiteral("SIP %1 from %2: %3").arg(what, senderText(source), rewrite));
    if (!verdict.reason.isEmpty())
        return {verdict.status, verdict.reason};
    const QString body = BodyCheck::check(message);
    if (!body.isEmpty())
        return {400, body};
    return {};
}

// A call the engine has ended may still be the stack's for a while: a
// request of its dialog there (a re-INVITE, an UPDATE, a REFER, ...) makes
// the stack abort the process. The dialog is gone for the peer too.
RequestGate::Refusal RequestGate::checkEndedCall(belle_sip_request_t *request) const
{
    static const QSet<QString> callMethods = {QStringLiteral("INVITE"), QStringLiteral("UPDATE"),
                                              QStringLiteral("PRACK"),  QStringLiteral("INFO"),
                                              QStringLiteral("REFER"),  QStringLiteral("BYE")};
    auto *message = BELLE_SIP_MESSAGE(request);
    auto *to = belle_sip_message_get_header_by_type(message, belle_sip_header_to_t);
    const QString callId = StackText::callId(message);
    if (!m_callKnown || !to || !belle_sip_header_to_get_tag(to) || callId.isEmpty()
        || !callMethods.contains(methodOf(request)) || m_callKnown(callId))
        return {};
    return {481, QStringLiteral("no call of the engine's has this dialog")};
}

// A restarted engine is still registered at its registrar before its accounts
// are back: a new request from outside then would be refused as for nobody
// (a customer's call lost). It is kept until they are, with what follows it.
bool RequestGate::waitsForAccounts(belle_sip_request_t *request) const
{
    if (!m_accountsReady || m_accountsReady())
        return false;
    if (m_held.holdsCallOf(BELLE_SIP_MESSAGE(request)))
        return true;
    const QString method = methodOf(request);
    auto *to = belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(request), belle_sip_header_to_t);
    return method != QLatin1String("ACK") && method != QLatin1String("CANCEL") && !(to && belle_sip_header_to_get_tag(to));
}

void RequestGate::holdForAccounts(belle_sip_provider *provider, belle_sip_request_t *request,
                                  belle_sip_channel *channel, const QString &source)
{
    if (m_held.hold(provider, BELLE_SIP_MESSAGE(request), channel)) {
        logFlood({0, QStringLiteral("until the phone's accounts are set up"), HeldFlood},
                 QStringLiteral("SIP %1 from %2 kept: the phone's accounts are not set up yet")
                     .arg(methodOf(request), senderText(source)));
        return;
    }
    refuse(provider, request, source,
           {0, QStringLiteral("the phone's accounts are not set up yet and as many requests as are kept wait for "
                              "them: left for its sender to repeat"),
            NoAccountFlood});
}

void RequestGate::letInHeld()
{
    if (m_held.isEmpty() || (m_accountsReady && !m_accountsReady()))
        return;
    const int count = m_held.release([](belle_sip_provider *provider, belle_sip_message_t *message,
                                        belle_sip_channel *channel) {
        belle_sip_channel *outer = s_channel;
        s_channel = channel;
        belle_sip_provider_dispatch_message(provider, message);
        s_channel = outer;
    });
    m_log(QStringLiteral("SIP: the %1 requests kept for the phone's accounts are let in").arg(count));
}

// A response to one of the engine's own requests is read as a request is; one
// the stack would not survive is dropped (the request then fails as unanswered).
bool RequestGate::admitResponse(belle_sip_message_t *response, const QString &source)
{
    const int status = belle_sip_response_get_status_code(BELLE_SIP_RESPONSE(response));
    const QString what = QStringLiteral("response %1").arg(status);
    const Refusal refusal = checkContent(response, what, source);
    if (!refusal.reason.isEmpty()) {
        m_log(QStringLiteral("SIP %1 from %2 dropped: %3").arg(what, senderText(source), refusal.reason));
        return false;
    }
    failOverrunAnswer(response, what, source);
    const QString unreadable = AnswerCheck::check(response);
    if (!unreadable.isEmpty()) {
        m_log(QStringLiteral("SIP %1 from %2 taken as %3: %4")
                  .arg(what, senderText(source))
                  .arg(AnswerCheck::FailureStatus)
                  .arg(unreadable));
        belle_sip_response_set_status_code(BELLE_SIP_RESPONSE(response), AnswerCheck::FailureStatus);
        belle_sip_response_set_reason_phrase(BELLE_SIP_RESPONSE(response), "Bad Gateway");
        return true;
    }
    const QString unusable = m_unansweredOffer.end(m_provider, response, AnswerCheck::FailureStatus);
    if (!unusable.isEmpty()) {
        m_log(QStringLiteral("SIP %1 from %2 taken as %3: %4 (the call is acknowledged and ended)")
                  .arg(what, senderText(source))
                  .arg(AnswerCheck::FailureStatus)
                  .arg(unusable));
        belle_sip_response_set_reason_phrase(BELLE_SIP_RESPONSE(response), "Bad Gateway");
    }
    return true;
}

// An answer whose SDP the stack cannot hold fails the request it answers.
void RequestGate::failOverrunAnswer(belle_sip_message_t *response, const QString &what, const QString &source)
{
    const QString overrun = SdpLimits::check(response);
    if (overrun.isEmpty())
        return;
    SdpLimits::failResponse(response);
    m_log(QStringLiteral("SIP %1 from %2 taken as 488: %3").arg(what, senderText(source), overrun));
}

// The registrar is whoever accepted a REGISTER: its later requests come from there.
void RequestGate::noteResponse(belle_sip_message_t *response, const QString &source)
{
    const int status = belle_sip_response_get_status_code(BELLE_SIP_RESPONSE(response));
    auto *cseq = belle_sip_message_get_header_by_type(response, belle_sip_header_cseq_t);
    if (source.isEmpty() || status < 200 || status >= 300 || !cseq
        || strcmp(belle_sip_header_cseq_get_method(cseq), "REGISTER") != 0)
        return;
    m_registrars.insert(source);
}

RequestGate::Refusal RequestGate::checkShape(belle_sip_request_t *request) const
{
    auto *message = BELLE_SIP_MESSAGE(request);
    belle_sip_list_t *all = belle_sip_message_get_all_headers(message);
    const int count = int(belle_sip_list_size(all));
    Refusal refusal;
    if (count > MaxHeaders)
        refusal = {0, QStringLiteral("more than %1 headers (%2)").arg(MaxHeaders).arg(count)};
    for (belle_sip_list_t *item = all; item && refusal.reason.isEmpty(); item = item->next) {
        auto *header = static_cast<belle_sip_header_t *>(item->data);
        const char *name = belle_sip_header_get_name(header);
        const char *value = belle_sip_header_get_unparsed_value(header);
        if (value && strlen(value) > size_t(MaxHeaderChars)) {
            refusal = {
                echoed(name) ? 0 : 513,
                QStringLiteral("%1 header longer than %2 characters").arg(QLatin1String(name)).arg(MaxHeaderChars)};
        } else if (BELLE_SIP_OBJECT_IS_INSTANCE_OF(header, belle_sip_header_address_t)) {
            const QString bad =
                checkDisplayName(name, belle_sip_header_address_get_displayname(BELLE_SIP_HEADER_ADDRESS(header)));
            if (!bad.isEmpty())
                refusal = {400, bad};
        }
    }
    belle_sip_list_free(all);
    if (!refusal.reason.isEmpty())
        return refusal;
    if (StackText::of(belle_sip_request_get_uri(request)).size() > MaxUriChars)
        return {414, QStringLiteral("Request-URI longer than %1 characters").arg(MaxUriChars)};
    // Accepting a subscription, the stack copies its Expires into the answer
    // without asking whether it could read one.
    if (methodOf(request) == QLatin1String("SUBSCRIBE")
        && !belle_sip_message_get_header_by_type(message, belle_sip_header_expires_t))
        return {400, QStringLiteral("SUBSCRIBE without a readable Expires")};
    auto *contentType = belle_sip_message_get_header_by_type(message, belle_sip_header_content_type_t);
    if (contentType && contentTypeParameterChars(contentType) > MaxContentTypeParameterChars)
        return {400,
                QStringLiteral("Content-Type parameters longer than %1 characters").arg(MaxContentTypeParameterChars)};
    const size_t bodySize = belle_sip_message_get_body_size(message);
    if (bodySize > size_t(MaxBodyBytes))
        return {413, QStringLiteral("body larger than %1 bytes").arg(MaxBodyBytes)};
    for (const QByteArray &sdp : SdpLimits::bodies(message)) {
        const QString bad = checkSdp(sdp);
        if (!bad.isEmpty())
            return {400, bad};
    }
    const QString overrun = SdpLimits::check(message);
    if (!overrun.isEmpty())
        return {488, overrun};
    return {};
}

// The stack answers a request, and repeats its last answer to a copy of it, on
// the channel its top Via names; when that channel cannot be had or has gone,
// the repeat dereferences no channel at all.
RequestGate::Refusal RequestGate::checkReturnPath(belle_sip_request_t *request, belle_sip_channel *channel) const
{
    if (!channel)
        return {};
    auto *via = belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(request), belle_sip_header_via_t);
    const char *named = via ? belle_sip_header_via_get_transport(via) : nullptr;
    const char *came = belle_sip_channel_get_transport_name(channel);
    if (!named || !came || strcasecmp(named, came) != 0)
        return {0, QStringLiteral("its Via names transport %1, it came over %2")
                       .arg(QString::fromUtf8(named ? named : ""), QString::fromUtf8(came ? came : ""))};
    // Over a connection nothing is sent twice: a copy of a request the stack
    // still holds is a stranger's, and its answer's channel may be closed.
    if (!belle_sip_channel_is_reliable(channel) || !repeats(request))
        return {};
    return {0, QStringLiteral("a repeat of a request already received, over a connection")};
}

// A REFER the referral guard declines; otherwise one that would take a slot
// kept for the registrar's calls: the stack places the REFER's call as it
// accepts it, and ends the process when it cannot (no call slot left: its new
// call is used unchecked). Such calls are the party's, like a stranger's.
RequestGate::Refusal RequestGate::checkRefer(belle_sip_request_t *request) const
{
    if (m_referCheck) {
        const QString declined = m_referCheck(request);
        if (!declined.isEmpty())
            return {603, declined};
    }
    // A repeat is answered by the stack as it answered the REFER.
    if (!m_slotsShort || repeats(request) || !m_slotsShort())
        return {};
    return {603, QStringLiteral("no call slot for the call a transfer request places: they are kept for calls through "
                                "the registrar"),
            ReferSlotsFlood};
}

// A new call from an address that is not a registrar's never takes the slots
// kept for the registrar's, nor comes too often from one address.
RequestGate::Refusal RequestGate::checkStranger(belle_sip_request_t *request, const QString &source)
{
    auto *to = belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(request), belle_sip_header_to_t);
    const bool newCall = methodOf(request) == QLatin1String("INVITE") && to && !belle_sip_header_to_get_tag(to);
    // A retransmission is the ringing call's, already counted.
    if (!newCall || repeats(request))
        return {};
    if (m_slotsShort && m_slotsShort())
        return {486, QStringLiteral("call slots are kept for calls through the registrar"), SlotsFlood};
    const qint64 now = m_clock.elapsed();
    const QString address = source.section(QLatin1Char(':'), 0, -2);
    QList<qint64> &arrivals = m_strangerCalls[address];
    while (!arrivals.isEmpty() && now - arrivals.first() > StrangerCallWindowMs)
        arrivals.removeFirst();
    if (arrivals.size() >= StrangerCallsPerWindow)
        return {486,
                QStringLiteral("more than %1 calls in %2 s from %3")
                    .arg(StrangerCallsPerWindow)
                    .arg(StrangerCallWindowMs / 1000)
                    .arg(address),
                AddressFlood};
    arrivals.append(now);
    return {};
}

// A voicemail notice speaks for the operator's voicemail system: only the
// registrar relays one.
RequestGate::Refusal RequestGate::checkVoicemailNotice(belle_sip_request_t *request)
{
    auto *event = belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(request), belle_sip_header_event_t);
    const char *package = event ? belle_sip_header_event_get_package_name(event) : nullptr;
    if (methodOf(request) != QLatin1String("NOTIFY") || !package
        || strcasecmp(package, SipWords::MessageSummaryEvent) != 0)
        return {};
    return {403, QStringLiteral("voicemail notice not through the registrar"), NoticeFlood};
}

// A conference notice outside a dialog: the stack looks its sender up among
// its chat rooms and takes a message's room (one to or from that sender not
// yet done) for a group chat's, which ended the process. The engine's own
// conference subscriptions are notified in their dialogs.
RequestGate::Refusal RequestGate::checkConferenceNotice(belle_sip_request_t *request)
{
    auto *message = BELLE_SIP_MESSAGE(request);
    auto *event = belle_sip_message_get_header_by_type(message, belle_sip_header_event_t);
    const char *package = event ? belle_sip_header_event_get_package_name(event) : nullptr;
    auto *to = belle_sip_message_get_header_by_type(message, belle_sip_header_to_t);
    if (methodOf(request) != QLatin1String("NOTIFY") || !package
        || strcasecmp(package, SipWords::ConferenceEvent) != 0 || (to && belle_sip_header_to_get_tag(to)))
        return {};
    return {481, QStringLiteral("conference notice outside a subscription"), ConferenceNoticeFlood};
}

// A tag or a branch is whatever the sender wrote: only the stack's own dialogs
// and transactions count (a NOTIFY may come before the answer to the stack's
// SUBSCRIBE). A CANCEL or an ACK is its INVITE's transaction's and a
// retransmission its own transaction's, matched as the stack matches them;
// requests of a ringing call's dialog are spared up to its allowance.
RequestGate::Standing RequestGate::standing(belle_sip_request_t *request)
{
    if (!m_provider)
        return Unknown;
    auto *message = BELLE_SIP_MESSAGE(request);
    if (heldTransaction(m_provider, request))
        return Spared;
    belle_sip_dialog_t *dialog = belle_sip_provider_find_dialog_from_message(m_provider, message, 1);
    if (dialog)
        return belle_sip_dialog_get_state(dialog) != BELLE_SIP_DIALOG_EARLY || m_earlyAllowance.take(dialog)
            ? Spared
            : EarlyPastAllowance;
    auto *to = belle_sip_message_get_header_by_type(message, belle_sip_header_to_t);
    return !strcmp(belle_sip_request_get_method(request), "NOTIFY") && to && belle_sip_header_to_get_tag(to)
            && belle_sip_message_get_header_by_type(message, belle_sip_header_event_t)
            && belle_sip_provider_find_matching_pending_subscribe_client_transaction_from_notify_req(m_provider,
                                                                                                     request)
        ? Spared
        : Unknown;
}

RequestGate::Standing RequestGate::standing(const Head &head)
{
    const bool claims = !head.toTag.isEmpty() || head.branch.startsWith(BranchCookie);
    if (!m_provider || !claims || head.callId.isEmpty())
        return Unknown;
    belle_sip_request_t *request =
        lookupRequest(head.method, head.callId, head.fromTag, head.toTag, head.branch, head.event);
    const Standing found = standing(request);
    belle_sip_object_unref(request);
    return found;
}

// A CANCEL or an ACK matches its INVITE's transaction: it is no copy.
bool RequestGate::repeats(belle_sip_request_t *request) const
{
    belle_sip_server_transaction_t *transaction = m_provider ? heldTransaction(m_provider, request) : nullptr;
    belle_sip_request_t *held =
        transaction ? belle_sip_transaction_get_request(BELLE_SIP_TRANSACTION(transaction)) : nullptr;
    return held && !strcmp(belle_sip_request_get_method(held), belle_sip_request_get_method(request));
}

// Every request that is not the stack's (standing), whatever its method, tags
// and source, takes a token of its kind's bucket. Once they are spent, one
// that claims a dialog or transaction hears that there is none; an ACK is
// never answered.
RequestGate::Refusal RequestGate::checkRate(const QByteArray &method, bool claimsDialog, bool throughRegistrar)
{
    const RateKind kind = method == "INVITE" ? NewCall : method == "MESSAGE" ? Message : OtherRequest;
    const int index = (throughRegistrar ? 0 : RateKinds) + kind;
    const Rate &rate = Rates[kind];
    Bucket &bucket = m_buckets[index];
    const qint64 now = m_clock.elapsed();
    bucket.tokens = std::min(rate.burst, bucket.tokens + double(now - bucket.atMs) * rate.perSecond / 1000.0);
    bucket.atMs = now;
    if (bucket.tokens >= 1) {
        bucket.tokens -= 1;
        return {};
    }
    const QString over = QStringLiteral("more than %1 %2 a second %3")
                             .arg(rate.perSecond)
                             .arg(QLatin1String(rate.what),
                                  throughRegistrar ? QStringLiteral("through the registrar")
                                                   : QStringLiteral("not through the registrar"));
    if (method == "ACK")
        return {0, QStringLiteral("no such dialog or transaction, ") + over, ClaimFlood, index};
    if (claimsDialog || method == "CANCEL")
        return {481, QStringLiteral("no such dialog or transaction, ") + over, ClaimFlood, index};
    return {503, over, RateFlood, index, RetryAfterSec};
}

// A request counted once parsed (over a connection, or with a body).
RequestGate::Refusal RequestGate::checkRate(belle_sip_request_t *request, bool throughRegistrar)
{
    const Standing found = standing(request);
    if (found == Spared)
        return {};
    auto *to = belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(request), belle_sip_header_to_t);
    return checkRate(belle_sip_request_get_method(request), found == Unknown && to && belle_sip_header_to_get_tag(to),
                     throughRegistrar);
}

RequestGate::Head RequestGate::readHead(const char *buffer, size_t length)
{
    Head head;
    const QByteArray text = QByteArray::fromRawData(buffer, int(std::min<size_t>(length, INT_MAX)));
    const int end = text.indexOf("\r\n\r\n");
    const QByteArrayList lines = text.left(end < 0 ? text.size() : end).split('\n');
    const QByteArray start = lines.value(0).trimmed();
    if (start.startsWith("SIP/"))
        return head;
    head.method = start.left(start.indexOf(' '));
    QSet<QByteArray> seen;
    for (int i = 1; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArray name = HeaderLine::name(line);
        if (echoed(name))
            head.echoed << line;
        const QByteArray value = HeaderLine::value(line);
        if (HeaderLine::is(name, SipWords::ContentLengthHeader))
            head.bodyLength = value.toUInt();
        // The first of each, as the stack's lookups take it.
        if (seen.contains(name))
            continue;
        seen.insert(name);
        if (HeaderLine::is(name, SipWords::ToHeader))
            head.toTag = HeaderLine::parameter(value, "tag");
        else if (HeaderLine::is(name, SipWords::FromHeader))
            head.fromTag = HeaderLine::parameter(value, "tag");
        else if (HeaderLine::is(name, SipWords::CallIdHeader))
            head.callId = value;
        else if (HeaderLine::is(name, SipWords::ViaHeader))
            head.branch = topViaBranch(value);
        else if (HeaderLine::is(name, SipWords::EventHeader))
            head.event = value.split(';').value(0).trimmed();
    }
    return head;
}

// From the head of a request on the engine's UDP port: one over its rate is
// answered there, unparsed (the Via, From, To, Call-ID and CSeq copied, a tag
// added to a To without one).
bool RequestGate::admitRate(const Head &head, belle_sip_channel *channel, const QString &source)
{
    const Standing found = head.method.isEmpty() ? Spared : standing(head);
    if (found == Spared)
        return true;
    const Refusal refusal = checkRate(head.method, !head.toTag.isEmpty() && found == Unknown, isRegistrar(source));
    if (refusal.reason.isEmpty())
        return true;
    const QString from = senderText(source);
    if (refusal.status == 0) {
        logFlood(
            refusal,
            QStringLiteral("SIP %1 from %2 dropped: %3").arg(QString::fromLatin1(head.method), from, refusal.reason));
        return false;
    }
    QByteArray response = "SIP/2.0 " + QByteArray::number(refusal.status) + ' '
        + (refusal.status == 481 ? "Call/Transaction Does Not Exist" : "Service Unavailable") + "\r\n";
    const QByteArray tag = ";tag=" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    for (const QByteArray &line : head.echoed)
        response += line + (isToLine(line) && head.toTag.isEmpty() ? tag : QByteArray()) + "\r\n";
    if (refusal.retryAfterSec > 0)
        response += "Retry-After: " + QByteArray::number(refusal.retryAfterSec) + "\r\n";
    response += "Content-Length: 0\r\n\r\n";
    const struct addrinfo *peer = belle_sip_channel_get_peer(channel);
    const int socket = socketOf(channel);
    if (peer && peer->ai_addr && socket >= 0)
        ::sendto(socket, response.constData(), size_t(response.size()), 0, peer->ai_addr, peer->ai_addrlen);
    logFlood(refusal,
             QStringLiteral("SIP %1 from %2 refused with %3: %4")
                 .arg(QString::fromLatin1(head.method), from)
                 .arg(refusal.status)
                 .arg(refusal.reason));
    return false;
}

void RequestGate::refuse(belle_sip_provider *provider, belle_sip_request_t *request, const QString &source,
                         const Refusal &refusal)
{
    const QString from = senderText(source);
    const bool answered = refusal.status > 0 && answerable(request);
    const QString line = answered
        ? QStringLiteral("SIP %1 from %2 refused with %3: %4")
              .arg(methodOf(request), from)
              .arg(refusal.status)
              .arg(refusal.reason)
        : QStringLiteral("SIP %1 from %2 dropped: %3").arg(methodOf(request), from, refusal.reason);
    if (answered) {
        belle_sip_response_t *response = belle_sip_response_create_from_request(request, refusal.status);
        if (response && refusal.retryAfterSec > 0)
            belle_sip_message_add_header(BELLE_SIP_MESSAGE(response),
                                         BELLE_SIP_HEADER(belle_sip_header_retry_after_create(refusal.retryAfterSec)));
        if (response)
            belle_sip_provider_send_response(provider, response);
    }
    if (refusal.flood != NoFlood)
        logFlood(refusal, line);
    else
        m_log(line);
}

// A flood would write a line per packet: its first refusal is logged, the
// others are counted until it is over.
void RequestGate::logFlood(const Refusal &refusal, const QString &line)
{
    const QString key = QStringLiteral("%1 %2 %3")
                            .arg(refusal.flood)
                            .arg(refusal.floodIndex)
                            .arg(refusal.flood == UnreadFlood || refusal.flood == ThrownFlood ? refusal.reason
                                                                                               : QString());
    const qint64 now = m_clock.elapsed();
    auto burst = m_bursts.find(key);
    if (burst == m_bursts.end()) {
        m_log(line + QStringLiteral(" (more like it are counted until they stop)"));
        m_bursts.insert(key, {now, now, 1, refusal.status, refusal.reason, refusal.flood});
        return;
    }
    burst->lastMs = now;
    ++burst->refused;
}

void RequestGate::settle()
{
    letInHeld();
    const qint64 now = m_clock.elapsed();
    for (auto burst = m_bursts.begin(); burst != m_bursts.end();) {
        if (now - burst->lastMs < FloodOverMs) {
            ++burst;
            continue;
        }
        m_log(QStringLiteral("SIP flood over: %1 requests %2 in %3 s (%4)")
                  .arg(burst->refused)
                  .arg(burst->status > 0          ? QStringLiteral("refused with %1").arg(burst->status)
                           : burst->flood == HeldFlood ? QStringLiteral("kept")
                                                       : QStringLiteral("dropped"))
                  .arg(double(burst->lastMs - burst->startMs) / 1000.0, 0, 'f', 1)
                  .arg(burst->reason));
        burst = m_bursts.erase(burst);
    }
}

} // namespace softphone
