#ifndef CALLSEQUENCEVIEWS_H
#define CALLSEQUENCEVIEWS_H

#include <QHash>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <memory>

class EventManager;
class QvSIP;
class Voxdock;
class callwidget;
class phonewidget;

// The agent's side of the call-sequence run as the program has it: the
// softphone plugin on the run's engine, a call panel per session it offers,
// and the local sockets it reports to. The agent acts through a call's widget
// where it offers the control, through a socket or the bus otherwise; each
// call is read back as its widget and the sockets show it.
class CallSequenceViews : public QObject
{
    Q_OBJECT
public:
    // What the agent should see of a call.
    enum Shown { RingingIn, RingingOut, Speaking, OnMute, OnHold, HeldByParty };

    explicit CallSequenceViews(QvSIP *engine, QObject *parent = nullptr);
    ~CallSequenceViews() override;

    // The plugin registered with the provisioned `accounts`; false with `error`.
    bool setUp(const QString &accounts, QString &error);

    // A call placed from a local socket (click to dial); its id.
    QUuid dial(const QString &number);
    // What the agent does to a call through its widget.
    enum Action { Answer, HangUp, Hold, Resume, Mute, Unmute };
    void act(const QUuid &callId, Action action);
    void blindTransfer(const QUuid &callId, const QString &number);
    void attendedTransfer(const QUuid &source, const QUuid &destination);

    // The call's widget: its state line and the controls of hold and mute it offers.
    QString widgetView(const QUuid &callId) const;
    // The last call and media states the sockets heard of the call.
    QString socketView(const QUuid &callId) const;
    static QString expectedWidget(Shown shown);
    static QString expectedSocket(Shown shown);

    // The panels of ended calls go, and what the sockets heard of them.
    void clear();

private:
    void openSession(const QJsonDocument &offer, const QUuid &sessionId);
    void onSocketEvent(const QJsonDocument &message);
    callwidget *widgetOf(const QUuid &callId) const;
    QJsonDocument socketCommand(const QString &name, const QJsonObject &payload);

    QvSIP *m_engine;
    std::unique_ptr<EventManager> m_bus;
    std::unique_ptr<Voxdock> m_plugin;
    // The requests of the agent's CRM on the bus.
    QUuid m_crm;
    QWidget m_window;
    QList<QPointer<phonewidget>> m_panels;
    struct Heard
    {
        QString state;
        QString media;
        QString remark;
    };
    QHash<QUuid, Heard> m_heard;
    QJsonDocument m_reply;
};

#endif // CALLSEQUENCEVIEWS_H
