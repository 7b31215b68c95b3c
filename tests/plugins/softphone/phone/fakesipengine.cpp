#include "fakesipengine.h"

void FakeSipEngine::start()
{
    ++starts;
    operations << QStringLiteral("start");
    m_running = m_startFailure.isEmpty();
    emit stackInitializationStatus(m_running, m_startFailure);
}

void FakeSipEngine::stop()
{
    operations << QStringLiteral("stop");
    m_running = false;
    for (const QUuid &account : qAsConst(accounts))
        emit registrationStateChanged(account, false, QStringLiteral("Unregistered"));
    accounts.clear();
    emit stackShutdownStatus(true, QString());
}

QUuid FakeSipEngine::registerAccount(const QString &user, const QString &password, const QString &domain,
                                     const QString &displayName, bool useProxy, const QString &proxy, int natMethod,
                                     int timeoutSec)
{
    operations << QStringLiteral("register %1@%2 %3 %4 %5 %6 %7")
                      .arg(user, domain, displayName)
                      .arg(useProxy)
                      .arg(proxy)
                      .arg(natMethod)
                      .arg(timeoutSec);
    registeredPasswords << password;
    if (!m_running)
        return QUuid();
    const QUuid id = QUuid::createUuid();
    accounts.insert(id);
    return id;
}

void FakeSipEngine::unregisterAccount(const QUuid &accId)
{
    operations << QStringLiteral("unregister");
    if (accounts.remove(accId))
        emit registrationStateChanged(accId, false, QStringLiteral("Unregistered"));
}

bool FakeSipEngine::sendPager(const QUuid &accId, const QString &to, const QString &text)
{
    operations << QStringLiteral("pager %1 %2 %3").arg(accId.toString(), to, text);
    return true;
}

QUuid FakeSipEngine::makeCall(const QUuid &accId, const QString &number, const SipHeader &headers,
                              const QUuid &refCallId)
{
    dials.append({accId, number, headers, refCallId});
    return m_running ? QUuid::createUuid() : QUuid();
}

void FakeSipEngine::sendDtmf(const QUuid &callId, const QString &digits)
{
    record(QStringLiteral("dtmf ") + digits, callId);
}

void FakeSipEngine::holdCall(const QUuid &callId)
{
    record(QStringLiteral("hold"), callId);
    if (reportsHoldAtOnce)
        emit mediaStateChanged(callId, QvSIP::ON_HOLD, QStringLiteral("Call On Hold"));
}

void FakeSipEngine::unholdCall(const QUuid &callId)
{
    record(QStringLiteral("unhold"), callId);
    if (reportsHoldAtOnce)
        emit mediaStateChanged(callId, QvSIP::ACTIVE, QStringLiteral("Talking"));
}

void FakeSipEngine::blindTransfer(const QUuid &callId, const QString &number, const SipHeader &headers)
{
    record(QStringLiteral("blind %1 %2").arg(number, QStringList(headers.keys()).join(',')), callId);
}

void FakeSipEngine::attendedTransfer(const QUuid &sourceCallId, const QUuid &destCallId)
{
    record(QStringLiteral("attended ") + destCallId.toString(), sourceCallId);
}

CVoCall::CallStats FakeSipEngine::callStats(const QUuid &callId) const
{
    Q_UNUSED(callId)
    return {};
}

bool FakeSipEngine::setCaptureDevice(int index)
{
    captureDevice = index;
    return index >= 0;
}

bool FakeSipEngine::setPlaybackDevice(int index)
{
    playbackDevice = index;
    return index >= 0;
}

CVoAccount::AudioState FakeSipEngine::playAudioFile(const QUuid &callId, const QString &file, uint position)
{
    record(QStringLiteral("play %1 %2").arg(file).arg(position), callId);
    CVoAccount::AudioState state;
    state.file = file;
    state.position = position;
    return state;
}

CVoAccount::AudioState FakeSipEngine::pauseAudioFile(const QUuid &callId)
{
    record(QStringLiteral("pause"), callId);
    return {};
}

ConferenceRoom *FakeSipEngine::conferenceCall(const QList<QUuid> &callIds, QObject *parent)
{
    Q_UNUSED(parent)
    operations << QStringLiteral("conference %1").arg(callIds.size());
    return nullptr;
}

void FakeSipEngine::record(const QString &operation, const QUuid &callId)
{
    operations << operation + QLatin1Char(' ') + callId.toString();
}
