/*
 * Declares the operations a controller uses to drive a SIP engine: settings, start and stop,
 * accounts, buddies and pagers, calls and transfers, audio devices and codecs, file playback and
 * conferences. Every member is pure virtual, so each engine, such as RemoteSipEngine, must supply
 * all of them. Reports such as call state changes are not part of this interface; they come from
 * the engine's own signals. Accounts and calls are named by QUuid values that registerAccount and
 * makeCall hand out and that the caller passes back to the other operations.
 */
#ifndef SIPENGINE_H
#define SIPENGINE_H

#include "cvoaccount.h"
#include "cvocall.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>

// Only declared ahead: the interface uses these only as pointers, so it needs no full definition
// of either.
class ConferenceRoom;
class QObject;

// The operations of the SIP engine that its controller uses. QvSIP is the
// engine; a controller test may stand in a small engine of its own whose
// signals carry the same names and arguments as QvSIP's.
class SipEngine
{
public:
    // Virtual so that deleting an engine through a SipEngine pointer runs the engine's own
    // destructor.
    virtual ~SipEngine() = default;

    virtual void setLogLevel(int level) = 0;
    virtual void setMessageLogging(bool enabled) = 0;
    virtual void setSipPort(int port) = 0;
    // QvSIP::ETransport as a number.
    virtual void setTransport(int transport) = 0;
    virtual void setTlsCaFile(const QString &path) = 0;
    virtual void setTlsCertificateFile(const QString &path) = 0;
    virtual void setTlsPrivateKeyFile(const QString &path) = 0;
    virtual void setVerifyTlsServer(bool verify) = 0;
    virtual void setStunServer(const QString &server) = 0;
    virtual void setSrtpMode(int mode) = 0;
    virtual void setCarryCallHeaders(bool carry) = 0;
    virtual void setEchoCancellation(bool enabled) = 0;
    virtual void setUnansweredCallLimit(int seconds) = 0;
    // The dial rules a transfer target that a call's party asks for must
    // pass: cleans the number in place, false when it may not be dialled.
    using TransferTargetRule = std::function<bool(QString &number)>;
    // The rule is taken by value so the engine can store it, as RemoteSipEngine does in a field,
    // and apply it whenever a party asks for a transfer.
    virtual void setTransferTargetRule(TransferTargetRule rule) = 0;

    virtual bool isRunning() const = 0;
    virtual void start() = 0;
    virtual void stop() = 0;

    // The returned id is what unregisterAccount, hasAccount, sendPager and makeCall take as accId.
    virtual QUuid registerAccount(const QString &user, const QString &password, const QString &domain,
                                  const QString &displayName, bool useProxy, const QString &proxy, int natMethod,
                                  int timeoutSec) = 0;
    virtual void unregisterAccount(const QUuid &accId) = 0;
    virtual bool hasAccount(const QUuid &accId) const = 0;

    virtual void addBuddy(const QString &user) = 0;
    virtual void addBuddies(const QStringList &users) = 0;
    virtual void enablePresence() = 0;
    virtual bool sendPager(const QUuid &accId, const QString &to, const QString &text) = 0;

    // The returned id names the call in every call operation below.
    virtual QUuid makeCall(const QUuid &accId, const QString &number, const SipHeader &headers,
                           const QUuid &refCallId) = 0;
    virtual void acceptCall(const QUuid &callId) = 0;
    virtual void rejectCall(const QUuid &callId) = 0;
    virtual void hangupCall(const QUuid &callId) = 0;
    virtual void holdCall(const QUuid &callId) = 0;
    virtual void unholdCall(const QUuid &callId) = 0;
    virtual void muteCall(const QUuid &callId) = 0;
    virtual void unmuteCall(const QUuid &callId) = 0;
    virtual void hangupAllCalls() = 0;
    virtual void sendDtmf(const QUuid &callId, const QString &digits) = 0;
    virtual void blindTransfer(const QUuid &callId, const QString &number, const SipHeader &headers) = 0;
    virtual void attendedTransfer(const QUuid &sourceCallId, const QUuid &destCallId) = 0;
    virtual CVoCall::CallStats callStats(const QUuid &callId) const = 0;

    virtual QStringList captureDevices() = 0;
    virtual QStringList playbackDevices() = 0;
    virtual bool setCaptureDevice(int index) = 0;
    virtual bool setPlaybackDevice(int index) = 0;
    virtual void setCaptureVolume(uint percent) = 0;
    virtual void setPlaybackVolume(uint percent) = 0;
    virtual QStringList codecs() = 0;
    virtual void setCodecs(const QStringList &order) = 0;

    virtual CVoAccount::AudioState playAudioFile(const QUuid &callId, const QString &file, uint position) = 0;
    virtual CVoAccount::AudioState pauseAudioFile(const QUuid &callId) = 0;
    virtual ConferenceRoom *conferenceCall(const QList<QUuid> &callIds, QObject *parent) = 0;
};

#endif // SIPENGINE_H
