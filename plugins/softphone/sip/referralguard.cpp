#include "referralguard.h"

#include "sipwords.h"
#include "stacktext.h"

#include <QStringList>

#include <belle-sip/belle-sip.h>

namespace {

QString shortId(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).section(QLatin1Char('-'), 0, 0);
}

QString uriText(belle_sip_uri_t *uri)
{
    return QString::fromUtf8(softphone::StackText::of(uri));
}

// An address as a log line shows it: the display name and the URI.
QString addressText(belle_sip_header_address_t *address)
{
    if (!address)
        return QStringLiteral("(none)");
    const char *name = belle_sip_header_address_get_displayname(address);
    const QString uri = QLatin1Char('<') + uriText(belle_sip_header_address_get_uri(address)) + QLatin1Char('>');
    return name ? QLatin1Char('"') + QString::fromUtf8(name) + QStringLiteral("\" ") + uri : uri;
}

// The stack copies every header of the target URI into the INVITE it sends
// (an asserted identity, an answer-at-once order, a preloaded Route): only a
// Replaces stays. The names of those dropped, or an empty list.
QStringList dropUriHeaders(belle_sip_uri_t *uri)
{
    QStringList dropped;
    for (const belle_sip_list_t *item = belle_sip_uri_get_header_names(uri); item; item = item->next) {
        const QString name = QString::fromUtf8(static_cast<const char *>(item->data));
        if (name.compare(QLatin1String(SipWords::ReplacesHeader), Qt::CaseInsensitive) != 0)
            dropped << name;
    }
    for (const QString &name : qAsConst(dropped))
        belle_sip_uri_remove_header(uri, name.toUtf8().constData());
    return dropped;
}

// The target the stack dials: the cleaned number at the account's domain,
// with the account's scheme and transport and none of the sender's
// parameters (a maddr would send the call elsewhere).
void redirect(belle_sip_uri_t *uri, const QString &number, const QString &domain, int transportType)
{
    belle_sip_uri_set_secure(uri, 0);
    belle_sip_uri_set_user(uri, number.toUtf8().constData());
    belle_sip_uri_set_host(uri, domain.section(QLatin1Char(':'), 0, 0).toUtf8().constData());
    belle_sip_uri_set_port(uri, domain.section(QLatin1Char(':'), 1, 1).toInt());
    belle_sip_parameters_clean(BELLE_SIP_PARAMETERS(uri));
    if (transportType != 1)
        belle_sip_uri_set_transport_param(uri, SipWords::transportName(transportType).toLatin1().constData());
}

} // namespace

namespace softphone {

ReferralGuard::ReferralGuard(FindDialog findDialog, DialRule dialRule, LogSlot log)
    : m_findDialog(std::move(findDialog))
    , m_dialRule(std::move(dialRule))
    , m_log(std::move(log))
{
}

QString ReferralGuard::check(belle_sip_request_t *request) const
{
    auto *message = BELLE_SIP_MESSAGE(request);
    auto *referTo = belle_sip_message_get_header_by_type(message, belle_sip_header_refer_to_t);
    const Dialog dialog = dialogOf(StackText::callId(message));
    // Not a call of the engine's, or no target: the stack answers it and dials nothing.
    if (!dialog.known || !referTo)
        return QString();
    auto *fromHeader = belle_sip_message_get_header_by_type(message, belle_sip_header_from_t);
    const QString from = addressText(BELLE_SIP_HEADER_ADDRESS(fromHeader));
    belle_sip_uri_t *uri = belle_sip_header_address_get_uri(BELLE_SIP_HEADER_ADDRESS(referTo));
    const QString asked = QStringLiteral("from %1 to %2").arg(from, addressText(BELLE_SIP_HEADER_ADDRESS(referTo)));
    if (dialog.incoming)
        return QStringLiteral("a caller may not transfer the agent's phone, transfer request ") + asked;
    QStringList dropped;
    const QString refused = admitTarget(uri, dialog, QStringLiteral("transfer target"), dropped);
    if (!refused.isEmpty())
        return refused + QStringLiteral(", transfer request ") + asked;
    if (!dropped.isEmpty())
        m_log(QStringLiteral("Transfer request of call %1: target URI headers dropped: %2")
                  .arg(shortId(dialog.callId), dropped.join(QStringLiteral(", "))));
    m_log(QStringLiteral("Transfer request of call %1 accepted, %2, dialled as <%3>")
              .arg(shortId(dialog.callId), asked, uriText(uri)));
    return QString();
}

ReferralGuard::Dialog ReferralGuard::dialogOf(const QString &sipCallId) const
{
    return sipCallId.isEmpty() ? Dialog() : m_findDialog(sipCallId);
}

QString ReferralGuard::admitTarget(belle_sip_uri_t *uri, const Dialog &dialog, const QString &target,
                                   QStringList &dropped) const
{
    if (!uri)
        return QStringLiteral("the %1 is no SIP address").arg(target);
    QString number = QString::fromUtf8(belle_sip_uri_get_user(uri));
    // The rules may clean the number down to nothing.
    if (number.isEmpty() || (m_dialRule && !m_dialRule(number)) || number.isEmpty())
        return QStringLiteral("the dial rules do not allow the %1").arg(target);
    redirect(uri, number, dialog.domain, dialog.transportType);
    dropped = dropUriHeaders(uri);
    return QString();
}

} // namespace softphone
