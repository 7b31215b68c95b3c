/*
 * Registers as "CALL" on the bus, records each event delivered to onEvents and answers
 * synchronously through toGroup. The answers, and the public callState, mediaState and
 * playingStopped, all go as events to the group "Call" from the endpoint's first address. The
 * play, microphone and silent settings change how onEvents answers, and describe gives the
 * recorded text.
 */
#include "fakesoftphone.h"

#include "eventmanager.h"
#include "eventobject.h"

#include <QJsonDocument>
#include <QJsonObject>

FakeSoftphone::FakeSoftphone(EventManager *bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_endPoint(bus->registerObject(QUuid::createUuid(), QStringLiteral("CALL"), QString(), this))
{
    // A null endpoint leaves isRegistered false and connects nothing.
    if (m_endPoint)
        connect(m_endPoint, &EventObject::events, this, &FakeSoftphone::onEvents);
}

// QUuid values are written as strings without braces; the rest go through QJsonValue::fromVariant.
// QJsonObject keeps keys sorted, so the text does not depend on insertion order, e.g. `mute
// {"call_uuid":"<identifier>"}`.
QString FakeSoftphone::describe(const QString &eventName, const QVariantMap &info)
{
    QJsonObject values;
    for (auto value = info.cbegin(); value != info.cend(); ++value) {
        if (value.value().userType() == QMetaType::QUuid)
            values.insert(value.key(), value.value().toUuid().toString(QUuid::WithoutBraces));
        else
            values.insert(value.key(), QJsonValue::fromVariant(value.value()));
    }
    return eventName + QLatin1Char(' ') + QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact));
}

void FakeSoftphone::callState(const QUuid &call, int state)
{
    toGroup(QStringLiteral("call_state"), {{QStringLiteral("call_uuid"), call}, {QStringLiteral("state"), state},
                                           {QStringLiteral("remarks"), QStringLiteral("OK")}, {QStringLiteral("sip_code"), 200u}});
}

void FakeSoftphone::mediaState(const QUuid &call, int state)
{
    toGroup(QStringLiteral("media_state"), {{QStringLiteral("call_uuid"), call}, {QStringLiteral("state"), state},
                                            {QStringLiteral("remarks"), QString()}});
}

void FakeSoftphone::playingStopped(const QUuid &call, const QString &filePath)
{
    toGroup(QStringLiteral("playing_stoped"), {{QStringLiteral("call_uuid"), call}, {QStringLiteral("file_path"), filePath},
                                               {QStringLiteral("message"), QStringLiteral("Playback completed")}});
}

void FakeSoftphone::toGroup(const QString &eventName, const QVariantMap &info)
{
    // The sender is the endpoint's first address, or a default QUuid if it has none.
    m_bus->sendEventToGroup(QStringLiteral("Call"), m_endPoint->addressList().value(0), QStringLiteral("Call"), eventName, info);
}

void FakeSoftphone::onEvents(const QString &eventClass, const QString &eventName, const QUuid &from, const QVariantMap &info)
{
    Q_UNUSED(eventClass)
    Q_UNUSED(from)
    m_commands << describe(eventName, info);
    if (m_silent)
        return;
    const QUuid call = info.value(QStringLiteral("call_uuid")).toUuid();
    const QString filePath = info.value(QStringLiteral("file_path")).toString();
    if (eventName == QLatin1String("play_audio")) {
        // is_playing is true only for status 1, the default; qv_status and qv_msg come from
        // setPlayAnswer.
        toGroup(QStringLiteral("play_audio_res"),
                {{QStringLiteral("call_uuid"), call}, {QStringLiteral("created_by"), QUuid()},
                 {QStringLiteral("file_path"), filePath}, {QStringLiteral("total_seek_position"), FileLength},
                 {QStringLiteral("is_playing"), m_playStatus == 1}, {QStringLiteral("qv_status"), m_playStatus},
                 {QStringLiteral("qv_msg"), m_playMessage}});
    } else if (eventName == QLatin1String("stop_audio")) {
        // Stop answers are the same whatever was asked, apart from the call.
        toGroup(QStringLiteral("stop_audio_res"),
                {{QStringLiteral("call_uuid"), call}, {QStringLiteral("created_by"), QUuid()},
                 {QStringLiteral("file_path"), QStringLiteral("/tmp/Recordings/tone.wav")},
                 {QStringLiteral("total_seek_position"), FileLength}, {QStringLiteral("is_playing"), false},
                 {QStringLiteral("stoped_seek_position"), QStringLiteral("1200")}, {QStringLiteral("qv_status"), 1},
                 {QStringLiteral("qv_msg"), QStringLiteral("Stoped")}});
    } else if (m_answerMicrophone && eventName == QLatin1String("mute")) {
        mediaState(call, 0);
    } else if (m_answerMicrophone && eventName == QLatin1String("unmute")) {
        mediaState(call, 1);
    }
}
