#ifndef FAKESOFTPHONE_H
#define FAKESOFTPHONE_H

#include <QObject>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>

class EventManager;
class EventObject;

// Stands in for the softphone's bus object "CALL": it records the commands it
// receives and answers them as the softphone does, synchronously, with its
// events to the group "Call".
class FakeSoftphone : public QObject
{
    Q_OBJECT
public:
    explicit FakeSoftphone(EventManager *bus, QObject *parent = nullptr);

    bool isRegistered() const { return m_endPoint != nullptr; }
    // Each command as "<event name> <compact JSON of its values>", identifiers without braces.
    QStringList commands() const { return m_commands; }
    void clear() { m_commands.clear(); }

    // How play commands are answered.
    void setPlayAnswer(int qvStatus, const QString &qvMsg) { m_playStatus = qvStatus, m_playMessage = qvMsg; }
    // Whether mute and unmute bring their media state (a call on hold brings none).
    void setAnswerMicrophone(bool answer) { m_answerMicrophone = answer; }
    // A hung softphone: it takes every command and answers none.
    void setSilent(bool silent) { m_silent = silent; }

    // The softphone's events about a call.
    void callState(const QUuid &call, int state);
    void mediaState(const QUuid &call, int state);
    void playingStopped(const QUuid &call, const QString &filePath);

    static QString describe(const QString &eventName, const QVariantMap &info);
    static constexpr quint32 FileLength = 4000;

private:
    void onEvents(const QString &eventClass, const QString &eventName, const QUuid &from, const QVariantMap &info);
    void toGroup(const QString &eventName, const QVariantMap &info);

    EventManager *m_bus;
    EventObject *m_endPoint;
    QStringList m_commands;
    int m_playStatus = 1;
    QString m_playMessage = QStringLiteral("Playing");
    bool m_answerMicrophone = true;
    bool m_silent = false;
};

#endif // FAKESOFTPHONE_H
