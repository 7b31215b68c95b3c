/*
 * Tracks each softphone call in a map keyed by the call's uuid and posts form-encoded
 * notifications about it to two URLs through the CRM client. Outgoing and incoming call events
 * create a record that holds the parties, the direction, the start time, the user id, the state
 * and a session id taken from the SIP headers. Call-state events update that state and choose
 * which notification to post; on disconnect they remove the record and its session entry. setAgent
 * and setUrls must come before call events, because records and requests read their values when
 * they are built.
 */
#include "callnotifier.h"

#include "crmwords.h"
#include "protocol/buswords.h"
#include "protocol/sipheaders.h"
#include "signallogtag.h"
#include "zohoclient.h"

#include <QDateTime>

namespace crm {

namespace {

// Accepts either a QUuid or its text form. Any other value, or text that does not parse, gives the
// null uuid.
QUuid toUuid(const QVariant &value)
{
    if (value.userType() == QMetaType::QUuid)
        return value.toUuid();
    return QUuid::fromString(value.toString());
}

// The softphone sends its custom headers as a map or a hash.
QVariantMap toMap(const QVariant &value)
{
    if (value.userType() != QMetaType::QVariantHash)
        return value.toMap();
    QVariantMap map;
    const QVariantHash hash = value.toHash();
    for (auto it = hash.cbegin(); it != hash.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

// Drops the braces, so the session id is sent as the bare 36-character form.
QString uuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces);
}

QString text(const QVariantMap &record, const char *key)
{
    return record.value(QLatin1String(key)).toString();
}

QString utcText(const QDateTime &time)
{
    return time.toUTC().toString(QLatin1String(Form::TimeFormat));
}

// Every character but the unreserved ones is escaped, "+" included, so that
// a form parser does not read a number's "+" as a space.
QByteArray encodeForm(const QList<QPair<QString, QString>> &pairs)
{
    QByteArrayList parts;
    for (const auto &pair : pairs)
        parts << QUrl::toPercentEncoding(pair.first) + '=' + QUrl::toPercentEncoding(pair.second);
    return parts.join('&');
}

// Maps SIP end codes to the state text to record and to the request to post: unattended or dial
// error.
struct EndRule {
    QList<unsigned> codes;
    const char *state;
    enum { Unattended, DialError } request;
};

// The first list holding the SIP code decides; 503 and 484 are in two of them.
const QList<EndRule> &dialedEndRules()
{
    // 503 matches Busy first, so it is reported as unattended, not as a dial error. 484 matches
    // NotAvailable first and posts a dial error. Code 0 or 200 matches no rule.
    static const QList<EndRule> rules{
        {{408, 480}, CallStateText::NoAnswer, EndRule::Unattended},
        {{503}, CallStateText::Busy, EndRule::Unattended},
        {{501, 502, 484, 503, 504, 410, 483, 403, 488}, CallStateText::NotAvailable, EndRule::DialError},
        {{487, 486}, CallStateText::Rejected, EndRule::Unattended},
        {{400, 404, 484}, CallStateText::Invalid, EndRule::Unattended},
    };
    return rules;
}

} // namespace

CallNotifier::CallNotifier(ZohoClient *zohoClient, QObject *parent)
    : QObject(parent)
    , client(zohoClient)
    , logTag(signalLogTag(crm::Identity::WriterTag, this))
{
}

void CallNotifier::setAgent(const Agent &value)
{
    agent = value;
}

void CallNotifier::setUrls(const QUrl &notify, const QUrl &dialError)
{
    notifyUrl = notify;
    dialErrorUrl = dialError;
}

QUuid CallNotifier::callOfSession(const QUuid &sessionId) const
{
    // Returns the null uuid for a session that has no live call.
    return sessionCalls.value(sessionId);
}

void CallNotifier::onEvents(const QString &eventName, const QVariantMap &info)
{
    // The call uuid is read for every event name. Names other than the three below are ignored.
    const QUuid call = toUuid(info.value(QLatin1String(Bus::CallUuid)));
    if (eventName == QLatin1String(Bus::OutgoingCall))
        onOutgoingCall(call, info);
    else if (eventName == QLatin1String(Bus::CallState))
        handleCallState(call, info.value(QLatin1String(Bus::State)).toInt(),
                        info.value(QLatin1String(Bus::Remarks)).toString(),
                        info.value(QLatin1String(Bus::SipCode)).toUInt());
    else if (eventName == QLatin1String(Bus::IncomingCall))
        onIncomingCall(call, info);
}

void CallNotifier::onOutgoingCall(const QUuid &call, const QVariantMap &info)
{
    const QString number = info.value(QLatin1String(AgentBus::DestNum)).toString();
    // Feature codes such as "*21" are no calls to report.
    if (number.startsWith(QLatin1Char('*')))
        return;
    const QVariantMap headers = toMap(info.value(QLatin1String(Bus::Headers)));
    // A missing or unparsable header yields the null uuid's text as the session id.
    const QString sessionId = uuidText(toUuid(headers.value(QLatin1String(SipHeaders::SessionId))));
    makeRecord(call,
               {{QLatin1String(Record::From), agent.agentId},
                {QLatin1String(Record::To), number},
                {QLatin1String(Record::Direction), QLatin1String(Record::Outbound)}},
               sessionId);
    notifyCallDialed(call);
}

void CallNotifier::onIncomingCall(const QUuid &call, const QVariantMap &info)
{
    const QString caller = info.value(QLatin1String(Bus::CallerNum)).toString();
    const QVariantMap headers = toMap(info.value(QLatin1String(Bus::Headers)));
    const char *sessionHeader
        = headers.contains(QLatin1String(SipHeaders::CallId)) ? SipHeaders::CallId : SipHeaders::SessionId;
    const QString sessionId = uuidText(toUuid(headers.value(QLatin1String(sessionHeader))));
    makeRecord(call,
               {{QLatin1String(Record::From), caller},
                {QLatin1String(Record::To), agent.agentId},
                {QLatin1String(Record::Direction), QLatin1String(Record::Inbound)}},
               sessionId);
    notifyIncomingCall(call, caller);
}

void CallNotifier::makeRecord(const QUuid &call, const QVariantMap &record, const QString &sessionId)
{
    QVariantMap full = record;
    full.insert(QLatin1String(Record::StartTime), QDateTime::currentDateTimeUtc());
    full.insert(QLatin1String(Record::ZohoUser), agent.zohoUserId);
    full.insert(QLatin1String(Record::CallState), QLatin1String(CallStateText::Ringing));
    full.insert(QLatin1String(Record::SessionId), sessionId);
    // The record id is the session id, so the voice link in notifyCallHungup ends with the session
    // id.
    full.insert(QLatin1String(Record::RecordId), sessionId);
    // A second event for the same call uuid replaces the first record, but the first record's
    // session entry stays in sessionCalls.
    calls.insert(call, full);
    sessionCalls.insert(QUuid::fromString(sessionId), call);
}

void CallNotifier::handleCallState(const QUuid &call, int state, const QString &remarks, unsigned sipCode)
{
    // Only these three states lead to a report; any other state is dropped before the record is
    // touched.
    if (state != Connecting && state != Connected && state != Disconnected)
        return;
    // calls[call] inserts an empty record for an unknown call. That record has no direction, so
    // only its state is set, and it stays until a Disconnected event takes it.
    const QString direction = text(calls[call], Record::Direction);
    const bool dialed = direction == QLatin1String(Record::Outbound);
    const bool received = direction == QLatin1String(Record::Inbound);
    if (state == Connecting) {
        setState(call, CallStateText::Ringing);
        // A dialed call is reported again at each step with its current state, first Ringing and
        // then Answered.
        if (dialed)
            notifyCallDialed(call);
        return;
    }
    if (state == Connected) {
        setState(call, CallStateText::Answered);
        if (dialed)
            notifyCallDialed(call);
        else if (received)
            notifyCallAnswered(call);
        return;
    }
    // Ended is the default. The end handlers may replace it with a more precise state before they
    // post.
    setState(call, CallStateText::Ended);
    if (dialed)
        handleDialedEnd(call, remarks, sipCode);
    else if (received)
        handleReceivedEnd(call, sipCode);
    // The record is removed only after the end notification has read it.
    const QString sessionId = text(calls.take(call), Record::SessionId);
    sessionCalls.remove(QUuid::fromString(sessionId));
}

void CallNotifier::handleDialedEnd(const QUuid &call, const QString &remarks, unsigned sipCode)
{
    // For example, SIP 486 matches the Rejected rule and posts an unattended notice, while an
    // unlisted code such as 200 posts a hangup with the state left as Ended.
    for (const EndRule &rule : dialedEndRules()) {
        if (!rule.codes.contains(sipCode))
            continue;
        setState(call, rule.state);
        if (rule.request == EndRule::DialError)
            notifyDialError(call, remarks);
        else
            notifyCallUnattended(call);
        return;
    }
    notifyCallHungup(call);
}

void CallNotifier::handleReceivedEnd(const QUuid &call, unsigned sipCode)
{
    // Cancelled (487) or declined (603) incoming calls count as missed; any other code ends as a
    // normal hangup.
    if (sipCode == 487 || sipCode == 603) {
        setState(call, CallStateText::Missed);
        notifyCallMissed(call);
        return;
    }
    notifyCallHungup(call);
}

void CallNotifier::setState(const QUuid &call, const char *state)
{
    // Uses operator[], so setting a state on an unknown call creates a record that holds only that
    // state.
    calls[call].insert(QLatin1String(Record::CallState), QLatin1String(state));
}

QString CallNotifier::typeOf(const QVariantMap &record)
{
    // Any direction other than inbound, including none, is reported as dialed.
    return text(record, Record::Direction) == QLatin1String(Record::Inbound) ? QLatin1String(Form::Received)
                                                                             : QLatin1String(Form::Dialed);
}

CallNotifier::Pairs CallNotifier::commonPairs(const QVariantMap &record, const QString &type)
{
    // The order matters: notifyIncomingCall replaces the From value by its index.
    return {{QLatin1String(Form::Id), text(record, Record::SessionId)},
            {QLatin1String(Form::Type), type},
            {QLatin1String(Form::State), text(record, Record::CallState)},
            {QLatin1String(Form::From), text(record, Record::From)},
            {QLatin1String(Form::To), text(record, Record::To)},
            {QLatin1String(Form::ZohoUser), text(record, Record::ZohoUser)}};
}

void CallNotifier::notifyIncomingCall(const QUuid &call, const QString &callerNumber)
{
    Pairs pairs = commonPairs(calls.value(call), QLatin1String(Form::Received));
    // Index 3 is the From pair in commonPairs; reordering that list changes which field this
    // overwrites.
    pairs[3].second = callerNumber;
    // Only this request uses the lower-case content type name.
    send(notifyUrl, Http::ContentTypeLower,
         QStringLiteral("Sending 'incoming call' notify request to zoho, Post query info : %1"), pairs);
}

void CallNotifier::notifyCallDialed(const QUuid &call)
{
    if (!calls.contains(call))
        return;
    send(notifyUrl, Http::ContentType,
         QStringLiteral("Sending 'call dialed' notify request to zoho, Post query info : %1"),
         commonPairs(calls.value(call), QLatin1String(Form::Dialed)));
}

void CallNotifier::notifyCallAnswered(const QUuid &call)
{
    if (!calls.contains(call))
        return;
    const QVariantMap record = calls.value(call);
    send(notifyUrl, Http::ContentType,
         QStringLiteral("Sending 'call answered' notify request to zoho, Post query info : %1"),
         commonPairs(record, typeOf(record)));
}

void CallNotifier::notifyCallHungup(const QUuid &call)
{
    if (!calls.contains(call))
        return;
    const QVariantMap record = calls.value(call);
    const QDateTime start = record.value(QLatin1String(Record::StartTime)).toDateTime();
    // For example, a start at 10:00:00 and a hangup at 10:02:05 give 125 seconds. A start that is
    // missing or invalid gives 0 here.
    const qint64 duration = start.secsTo(QDateTime::currentDateTimeUtc());
    Pairs pairs = commonPairs(record, typeOf(record));
    pairs << qMakePair(QString::fromLatin1(Form::StartTime), utcText(start))
          << qMakePair(QString::fromLatin1(Form::Duration), QString::number(duration));
    // The recording link is added only when a record URL is set and the call lasted at least one
    // second.
    if (!agent.recordUrl.isEmpty() && duration > 0)
        pairs << qMakePair(QString::fromLatin1(Form::VoiceUri), agent.recordUrl + text(record, Record::RecordId));
    send(notifyUrl, Http::ContentType,
         QStringLiteral("Sending 'call hungup' notify request to zoho, Post query info : %1"), pairs);
}

void CallNotifier::notifyCallMissed(const QUuid &call)
{
    notifyEndedNow(call, QLatin1String(Form::Received),
                   QStringLiteral("Sending 'call missed' notify request to zoho, Post query info : %1"));
}

void CallNotifier::notifyCallUnattended(const QUuid &call)
{
    notifyEndedNow(call, QLatin1String(Form::Dialed),
                   QStringLiteral("Sending 'call unattended' notify request to zoho, Post query info : %1"));
}

// No duration is sent, and the start time is the moment of sending, not the moment the call began.
void CallNotifier::notifyEndedNow(const QUuid &call, const QString &type, const QString &logLine)
{
    if (!calls.contains(call))
        return;
    Pairs pairs = commonPairs(calls.value(call), type);
    pairs << qMakePair(QString::fromLatin1(Form::StartTime), utcText(QDateTime::currentDateTimeUtc()));
    send(notifyUrl, Http::ContentType, logLine, pairs);
}

void CallNotifier::notifyDialError(const QUuid &call, const QString &remarks)
{
    if (!calls.contains(call))
        return;
    const QVariantMap record = calls.value(call);
    const Pairs pairs{{QLatin1String(Form::Id), text(record, Record::SessionId)},
                      {QLatin1String(Form::Code), text(record, Record::CallState)},
                      {QLatin1String(Form::From), text(record, Record::From)},
                      {QLatin1String(Form::To), text(record, Record::To)},
                      {QLatin1String(Form::ZohoUser), text(record, Record::ZohoUser)},
                      {QLatin1String(Form::Message), remarks}};
    send(dialErrorUrl, Http::ContentType,
         QStringLiteral("Sending 'dial errors' request to zoho, Post query info : %1"), pairs);
}

void CallNotifier::send(const QUrl &url, const QByteArray &contentTypeName, const QString &logLine,
                        const Pairs &pairs)
{
    const QByteArray body = encodeForm(pairs);
    // The full encoded body, parties included, is written at debug level before posting.
    logTag.debug(logLine.arg(QString::fromLatin1(body)));
    client->postForm(url, contentTypeName, body);
}


} // namespace crm
