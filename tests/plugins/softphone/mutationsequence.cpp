#include "mutationsequence.h"

#include "hostileseries.h"
#include "qvsip.h"
#include "rawsipparty.h"
#include "sipmutator.h"
#include "sipregistrar.h"

#include <QTest>

namespace {

QByteArray transactionOf(const QByteArray &message)
{
    return SipDialog::header(message, "call-id") + ' ' + SipDialog::header(message, "via") + ' '
        + SipDialog::header(message, "cseq");
}

// A step of the setup the engine takes at once; its answers to mutants are not waited for.
constexpr int StepMs = 10000;
// What the engine may or may not send (an ACK to a second 200, an unregistering REGISTER).
constexpr int MaybeMs = 3000;
constexpr int PauseMs = 10;

std::function<bool(const QByteArray &)> request(const QByteArray &method)
{
    return [method](const QByteArray &message) { return message.startsWith(method + ' '); };
}

std::function<bool(const QByteArray &)> answer(int status, const QByteArray &method)
{
    return [status, method](const QByteArray &message) {
        return SipDialog::statusOf(message) == status && SipDialog::methodOf(message) == method;
    };
}

QByteArray reasonOf(int status)
{
    static const QHash<int, QByteArray> reasons = {
        {100, "Trying"},       {180, "Ringing"},           {183, "Session Progress"},
        {200, "OK"},           {202, "Accepted"},          {401, "Unauthorized"},
        {403, "Forbidden"},    {407, "Proxy Authentication Required"},
        {422, "Session Interval Too Small"},               {423, "Interval Too Brief"},
        {486, "Busy Here"},    {487, "Request Terminated"}, {491, "Request Pending"},
        {500, "Server Internal Error"},                    {503, "Service Unavailable"},
        {603, "Decline"}};
    return reasons.value(status, "Hostile");
}

QByteArray extraOf(int status)
{
    switch (status) {
    case 422:
        return "Min-SE: 1800\r\n";
    case 423:
        return "Min-Expires: 3600\r\n";
    case 500:
    case 503:
        return "Retry-After: 5\r\n";
    default:
        return QByteArray();
    }
}

} // namespace

const QList<MutationSequence::Kind> &MutationSequence::kinds()
{
    static const QList<Kind> all = {CalledParty, Registrar, AfterRefer, ForkedAnswers, DuringTransfer};
    return all;
}

QString MutationSequence::name(Kind kind)
{
    switch (kind) {
    case CalledParty:
        return QStringLiteral("answers to the agent's call");
    case Registrar:
        return QStringLiteral("answers to the agent's REGISTER");
    case AfterRefer:
        return QStringLiteral("requests after a REFER");
    case ForkedAnswers:
        return QStringLiteral("after a forked 2xx");
    default:
        return QStringLiteral("during a blind transfer");
    }
}

MutationSequence::MutationSequence(const Context &context, QObject *parent)
    : QObject(parent)
    , m_context(context)
{
    connect(m_context.engine, &QvSIP::callStateChanged, this,
            [this](const QUuid &callId, QvSIP::ECallState state) {
                if (state == QvSIP::DISCONNECTED)
                    m_liveCalls.remove(callId);
                else
                    m_liveCalls.insert(callId);
            });
    // The party's calls are answered as a phone's user would.
    connect(m_context.engine, &QvSIP::incomingCall, this, [this](const QUuid &, const QUuid &callId) {
        m_liveCalls.insert(callId);
        m_context.engine->acceptCall(callId);
    });
}

MutationSequence::~MutationSequence() = default;

bool MutationSequence::run(Kind kind, SipMutator &mutator, int mutants, QString &error)
{
    // What the engine sent since the last sequence (a refresh, a late retransmission) is not of this one;
    // the last one's mutants may have left its connection's stream unreadable.
    answerWaiting();
    m_context.party->renewOwnConnection();
    using Steps = bool (MutationSequence::*)(SipMutator &, int, QString &);
    static const QHash<Kind, Steps> steps = {{CalledParty, &MutationSequence::calledParty},
                                             {Registrar, &MutationSequence::registrar},
                                             {AfterRefer, &MutationSequence::afterRefer},
                                             {ForkedAnswers, &MutationSequence::forkedAnswers},
                                             {DuringTransfer, &MutationSequence::duringTransfer}};
    const bool set = (this->*steps.value(kind))(mutator, mutants, error);
    settle();
    return set;
}

bool MutationSequence::calledParty(SipMutator &mutator, int mutants, QString &error)
{
    static const QList<int> statuses = {180, 183, 200, 401, 407, 422, 486, 491, 500, 603};
    const QByteArray invite = agentCalls(error);
    if (invite.isEmpty())
        return false;
    const SipDialog dialog = partyDialog(invite, nextTag());
    for (int i = 0; i < mutants; ++i) {
        const int status = statuses.at(mutator.pick(statuses.size()));
        say(mutator.mutate(dialog.answer(invite, answerTemplate(status, "INVITE"), status)), true);
    }
    const int last = mutator.pick(2) == 0 ? 200 : 486;
    say(dialog.answer(invite, answerTemplate(last, "INVITE"), last));
    return true;
}

bool MutationSequence::registrar(SipMutator &mutator, int mutants, QString &error)
{
    static const QList<int> statuses = {200, 401, 403, 423, 500, 503};
    act("register");
    m_account = m_context.engine->registerAccount(QStringLiteral("agent8"), SipRegistrar::password(),
                                                  QStringLiteral("party.test"), QStringLiteral("Agent Eight"), true,
                                                  m_context.party->proxy(), 0, 300);
    const QByteArray registration = hear([](const QByteArray &message) {
        return message.startsWith("REGISTER ") && SipDialog::header(message, "to").contains("agent8@");
    }, StepMs);
    if (registration.isEmpty()) {
        error = QStringLiteral("the agent's REGISTER did not reach the party");
        return false;
    }
    const SipDialog dialog = partyDialog(registration, nextTag());
    for (int i = 0; i < mutants; ++i) {
        const int status = statuses.at(mutator.pick(statuses.size()));
        say(mutator.mutate(dialog.answer(registration, answerTemplate(status, "REGISTER"), status)), true);
    }
    say(dialog.answer(registration, answerTemplate(200, "REGISTER"), 200));
    return true;
}

bool MutationSequence::afterRefer(SipMutator &mutator, int mutants, QString &error)
{
    static const QList<QByteArray> methods = {"NOTIFY", "REFER", "INVITE", "UPDATE", "INFO", "MESSAGE", "BYE", "OPTIONS"};
    const QByteArray host = m_context.party->address().toString().toLatin1();
    SipDialog dialog("sequence-" + nextTag() + '@' + host, nextTag(), "sip:party@" + host, partyContact(),
                     "sip:" + m_context.partyUser.toLatin1() + "@127.0.0.1:" + QByteArray::number(m_context.agentPort),
                     m_context.party->tcp() ? "TCP" : "UDP");
    say(dialog.request(requestTemplate("INVITE", 0), "INVITE"));
    const int inviteCseq = dialog.cseq();
    const QByteArray ok = hear(answer(200, "INVITE"), StepMs);
    if (ok.isEmpty()) {
        error = QStringLiteral("the party's call was not answered");
        return false;
    }
    dialog.learn(ok);
    say(dialog.request(requestTemplate("ACK", 0), "ACK", inviteCseq));
    say(dialog.request(requestTemplate("REFER", 0), "REFER"));
    if (hear([](const QByteArray &message) {
            return SipDialog::statusOf(message) >= 200 && SipDialog::methodOf(message) == "REFER";
        }, StepMs).isEmpty()) {
        error = QStringLiteral("the party's REFER was not answered");
        return false;
    }
    for (int i = 0; i < mutants; ++i) {
        const QByteArray method = methods.at(mutator.pick(methods.size()));
        say(mutator.mutate(dialog.request(requestTemplate(method, mutator.pick(4)), method)), true);
    }
    return true;
}

bool MutationSequence::forkedAnswers(SipMutator &mutator, int mutants, QString &error)
{
    static const QList<QByteArray> methods = {"BYE", "INVITE", "UPDATE", "NOTIFY", "INFO"};
    static const QList<int> statuses = {180, 183, 200};
    const QByteArray invite = agentCalls(error);
    if (invite.isEmpty())
        return false;
    QList<SipDialog> dialogs = {partyDialog(invite, nextTag()), partyDialog(invite, nextTag())};
    say(dialogs.first().answer(invite, answerTemplate(180, "INVITE"), 180));
    for (const SipDialog &dialog : dialogs)
        say(dialog.answer(invite, answerTemplate(200, "INVITE"), 200));
    for (const SipDialog &dialog : dialogs) {
        const QByteArray tag = dialog.partyTag();
        (void)hear([tag](const QByteArray &message) {
            return message.startsWith("ACK ") && SipDialog::tagOf(SipDialog::header(message, "to")) == tag;
        }, MaybeMs);
    }
    for (int i = 0; i < mutants; ++i) {
        SipDialog &dialog = dialogs[mutator.pick(dialogs.size())];
        if (mutator.pick(5) < 2) {
            const int status = statuses.at(mutator.pick(statuses.size()));
            say(mutator.mutate(dialog.answer(invite, answerTemplate(status, "INVITE"), status)), true);
            continue;
        }
        const QByteArray method = methods.at(mutator.pick(methods.size()));
        say(mutator.mutate(dialog.request(requestTemplate(method, mutator.pick(4)), method)), true);
    }
    return true;
}

bool MutationSequence::duringTransfer(SipMutator &mutator, int mutants, QString &error)
{
    static const QList<QByteArray> methods = {"INVITE", "UPDATE"};
    const QByteArray invite = agentCalls(error);
    if (invite.isEmpty())
        return false;
    SipDialog call = partyDialog(invite, nextTag());
    say(call.answer(invite, answerTemplate(180, "INVITE"), 180));
    say(call.answer(invite, answerTemplate(200, "INVITE"), 200));
    if (hear(request("ACK"), StepMs).isEmpty()) {
        error = QStringLiteral("the agent did not acknowledge the party's answer");
        return false;
    }
    act("transfer");
    m_context.engine->blindTransfer(m_call, QStringLiteral("target"), {});
    const QByteArray callId = call.callId();
    const QByteArray legInvite = hear([callId](const QByteArray &message) {
        return message.startsWith("INVITE ") && SipDialog::header(message, "call-id") != callId;
    }, StepMs);
    if (legInvite.isEmpty()) {
        error = QStringLiteral("the transfer's call did not reach the party");
        return false;
    }
    SipDialog leg = partyDialog(legInvite, nextTag());
    say(leg.answer(legInvite, answerTemplate(180, "INVITE"), 180));
    const QByteArray refer = hear(request("REFER"), StepMs);
    if (refer.isEmpty()) {
        error = QStringLiteral("the transfer's REFER did not come");
        return false;
    }
    say(call.answer(refer, answerTemplate(202, "REFER"), 202));
    const QByteArray trying = HostileSeries::methodRequest({}, "NOTIFY").replace("SIP/2.0 200 OK", "SIP/2.0 100 Trying");
    say(call.request(trying, "NOTIFY"));
    for (int i = 0; i < mutants; ++i) {
        SipDialog &dialog = mutator.pick(3) == 0 ? leg : call;
        const QByteArray method = methods.at(mutator.pick(methods.size()));
        say(mutator.mutate(dialog.request(requestTemplate(method, mutator.pick(4)), method)), true);
    }
    return true;
}

void MutationSequence::replay(const HostileFound::Packet &packet)
{
    switch (packet.source) {
    case HostileFound::Source::Agent:
        if (packet.bytes == "call")
            m_call = m_context.engine->makeCall(m_context.partyAccount, QStringLiteral("party"), {}, QUuid());
        else if (packet.bytes == "transfer")
            m_context.engine->blindTransfer(m_call, QStringLiteral("target"), {});
        else if (packet.bytes == "register")
            m_account = m_context.engine->registerAccount(QStringLiteral("agent8"), SipRegistrar::password(),
                                                          QStringLiteral("party.test"), QStringLiteral("Agent Eight"),
                                                          true, m_context.party->proxy(), 0, 300);
        m_liveCalls.insert(m_call);
        return;
    case HostileFound::Source::Heard: {
        // A retransmission of a message heard before is not the next one.
        const QByteArray was = packet.bytes;
        const QByteArray now = m_context.party->take(
            [&](const QByteArray &message) {
                return SipDialog::statusOf(message) == SipDialog::statusOf(was)
                    && SipDialog::methodOf(message) == SipDialog::methodOf(was)
                    && !m_heard.contains(transactionOf(message));
            },
            StepMs);
        m_missed += now.isEmpty() ? 1 : 0;
        m_heard.insert(transactionOf(now));
        learnMapping(was, now);
        return;
    }
    default: {
        QByteArray bytes = packet.bytes;
        for (const auto &pair : qAsConst(m_mapping))
            bytes.replace(pair.first, pair.second);
        m_context.party->send(bytes, m_context.agentPort, packet.relayed);
        return;
    }
    }
}

void MutationSequence::answerWaiting()
{
    for (const QByteArray &message : m_context.party->takeAll())
        answerPlainly(message);
}

void MutationSequence::settle()
{
    m_context.engine->hangupAllCalls();
    const bool unregistering = !m_account.isNull();
    if (unregistering)
        m_context.engine->unregisterAccount(m_account);
    m_account = QUuid();
    bool unregistered = !unregistering;
    m_liveCalls.remove(QUuid());
    (void)QTest::qWaitFor(
        [&] {
            for (const QByteArray &message : m_context.party->takeAll()) {
                unregistered = unregistered || message.startsWith("REGISTER ");
                answerPlainly(message);
            }
            return m_liveCalls.isEmpty() && unregistered;
        },
        unregistering ? MaybeMs : StepMs);
}

void MutationSequence::act(const QByteArray &action)
{
    m_context.journal({m_context.party->tcp(), false, action, HostileFound::Source::Agent});
}

QByteArray MutationSequence::hear(const std::function<bool(const QByteArray &)> &wanted, int ms)
{
    const QByteArray message = m_context.party->take(wanted, ms);
    if (!message.isEmpty())
        m_context.journal({m_context.party->tcp(), false, message, HostileFound::Source::Heard});
    return message;
}

void MutationSequence::say(const QByteArray &packet, bool mutant)
{
    m_context.journal({m_context.party->tcp(), mutant, packet, HostileFound::Source::Party});
    m_context.party->send(packet, m_context.agentPort, mutant);
    ++m_sent;
    QTest::qWait(PauseMs);
}

QByteArray MutationSequence::agentCalls(QString &error)
{
    act("call");
    m_call = m_context.engine->makeCall(m_context.partyAccount, QStringLiteral("party"), {}, QUuid());
    m_liveCalls.insert(m_call);
    const QByteArray invite = hear(request("INVITE"), StepMs);
    if (invite.isEmpty())
        error = QStringLiteral("the agent's INVITE did not reach the party");
    return invite;
}

SipDialog MutationSequence::partyDialog(const QByteArray &invite, const QByteArray &tag) const
{
    return SipDialog::opened(invite, tag, partyContact(), m_context.party->tcp() ? "TCP" : "UDP");
}

QByteArray MutationSequence::partyContact() const
{
    return "sip:party@" + m_context.party->proxy().toLatin1() + (m_context.party->tcp() ? ";transport=tcp" : "");
}

// The `choice`th captured request of `method`; one built for it when none was captured.
QByteArray MutationSequence::requestTemplate(const QByteArray &method, int choice) const
{
    QList<QByteArray> captured;
    for (const QByteArray &packet : *m_context.material) {
        if (packet.startsWith(method + ' ') || (method == "UPDATE" && packet.startsWith("INVITE ")))
            captured << packet;
    }
    if (!captured.isEmpty())
        return captured.at(choice % captured.size());
    HostileSeries::Target target;
    target.user = m_context.partyUser;
    target.host = QStringLiteral("127.0.0.1");
    target.transport = m_context.party->tcp() ? QStringLiteral("TCP") : QStringLiteral("UDP");
    target.senderHost = m_context.party->address().toString();
    return HostileSeries::methodRequest(target, method);
}

// A captured answer of `status` to `method`; else one made of a captured 200
// (its body kept for a 183), with what the status needs.
QByteArray MutationSequence::answerTemplate(int status, const QByteArray &method) const
{
    QByteArray ok;
    QByteArray challenge;
    for (const QByteArray &packet : *m_context.material) {
        const bool ofMethod = SipDialog::methodOf(packet) == method;
        // A 200 to an INVITE carries its SDP.
        const bool whole = status != 200 || method != "INVITE" || !packet.endsWith("\r\n\r\n");
        if (ofMethod && SipDialog::statusOf(packet) == status && whole)
            return packet;
        if (ofMethod && SipDialog::statusOf(packet) == 200 && ok.isEmpty())
            ok = packet;
        if (SipDialog::statusOf(packet) == 401 && challenge.isEmpty())
            challenge = SipDialog::header(packet, "www-authenticate");
    }
    if (ok.isEmpty())
        ok = "SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n";
    const int headEnd = ok.indexOf("\r\n\r\n");
    QByteArray made = "SIP/2.0 " + QByteArray::number(status) + ' ' + reasonOf(status)
        + ok.mid(ok.indexOf("\r\n"), headEnd - ok.indexOf("\r\n")) + "\r\n" + extraOf(status);
    if (status == 401)
        made += "WWW-Authenticate: " + challenge + "\r\n";
    if (status == 407)
        made += "Proxy-Authenticate: " + challenge + "\r\n";
    return made + "\r\n" + (status == 183 || status == 200 ? ok.mid(headEnd + 4) : QByteArray());
}

QByteArray MutationSequence::nextTag()
{
    return "s" + QByteArray::number(m_context.number) + "party" + QByteArray::number(++m_tags);
}

// As a plain party would: a call it does not want is busy, a cancelled one
// ends, every other request is taken.
void MutationSequence::answerPlainly(const QByteArray &message)
{
    if (message.startsWith("SIP/") || message.startsWith("ACK "))
        return;
    const SipDialog dialog = partyDialog(message, nextTag());
    const QByteArray method = SipDialog::methodOf(message);
    const int status = method == "INVITE" ? 486 : 200;
    m_context.party->send(dialog.answer(message, answerTemplate(status, method), status), m_context.agentPort);
    if (method != "CANCEL")
        return;
    const QByteArray invite = QByteArray(message).replace(" CANCEL\r\n", " INVITE\r\n");
    m_context.party->send(dialog.answer(invite, answerTemplate(487, "INVITE"), 487), m_context.agentPort);
}

// Replaying, the engine's Call-ID, tags, branch, contact and CSeq are new:
// the party's packets after it get the new ones.
void MutationSequence::learnMapping(const QByteArray &journalled, const QByteArray &heard)
{
    if (heard.isEmpty())
        return;
    const auto values = [](const QByteArray &message) {
        const QByteArray via = SipDialog::header(message, "via");
        const int branch = via.indexOf("branch=");
        return QList<QByteArray>{SipDialog::header(message, "call-id"),
                                 SipDialog::tagOf(SipDialog::header(message, "from")),
                                 SipDialog::tagOf(SipDialog::header(message, "to")),
                                 branch < 0 ? QByteArray() : via.mid(branch + 7).split(';').first(),
                                 SipDialog::uriOf(SipDialog::header(message, "contact")),
                                 SipDialog::header(message, "cseq")};
    };
    const QList<QByteArray> was = values(journalled);
    const QList<QByteArray> now = values(heard);
    for (int i = 0; i < was.size(); ++i) {
        if (!was.at(i).isEmpty() && !now.at(i).isEmpty() && was.at(i) != now.at(i))
            m_mapping << qMakePair(was.at(i), now.at(i));
    }
}
