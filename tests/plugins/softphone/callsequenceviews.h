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
class confcontainer;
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
    // Where the call is shown: its own widget, a leg of the conference
    // panel, or the consultation placed to add a party to the room.
    enum Place { OwnWidget, RoomLeg, Consultation };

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

    // The panel's conference controls. A room starts from a call's widget
    // (Conference, a number, Call) and grows from the room's Add; each returns
    // the consultation placed to the number, null if none shows.
    QUuid startConference(const QUuid &callId, const QString &number);
    QUuid addToConference(const QString &number);
    // The room's Add, then its Cancel: the legs are held and taken back.
    void cancelAdding();
    enum RoomAction { AddConsulted, CancelConsultation, MuteLeg, UnmuteLeg, EndLeg };
    void actInRoom(const QUuid &callId, RoomAction action);
    void muteAll(bool mute);
    // Whether the room shows the control named so.
    bool roomOffers(const char *control) const;
    void dropConference();
    // A room the agent's CRM makes of calls over a local socket, its calls
    // staying in their widgets; its id, null if refused.
    QUuid makeClientRoom(const QList<QUuid> &callIds);
    void dropClientRoom(const QUuid &roomId);

    // The call's widget: its state line and the controls of hold and mute it
    // offers; a leg's controls; a consultation's state line and controls.
    QString widgetView(const QUuid &callId) const;
    // The last call and media states the sockets heard of the call.
    QString socketView(const QUuid &callId) const;
    static QString expectedWidget(Shown shown, Place place = OwnWidget);
    static QString expectedSocket(Shown shown);

    // The panels of ended calls go, and what the sockets heard of them.
    void clear();

private:
    void openSession(const QJsonDocument &offer, const QUuid &sessionId);
    void onSocketEvent(const QJsonDocument &message);
    template<typename Widget>
    Widget *shownIn(const QUuid &callId) const;
    confcontainer *room() const;
    QUuid consultationPlaced(const QList<QUuid> &before) const;
    QList<QUuid> consultations() const;
    static QString offered(const QWidget *widget, const QList<QPair<const char *, QString>> &controls);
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
