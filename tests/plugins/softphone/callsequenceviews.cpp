/*
 * The agent's side of a call sequence test: it loads the softphone plugin on the given engine with
 * its own event bus and data store, opens a panel in a shown window for each session the plugin
 * offers, and keeps, per call, the last state, media and remark the plugin published to sockets.
 * Steps act through the panels' buttons where one is pressable, otherwise through the socket
 * commands or bus events a client or CRM would send. Each view reads back as text, and
 * expectedWidget and expectedSocket give the text a model state should show, so checking is a
 * string compare. setUp must succeed before anything else is called.
 */
#include "callsequenceviews.h"

#include "callpanelwords.h"
#include "callwidget.h"
#include "confcontainer.h"
#include "conferencewidget.h"
#include "datastore.h"
#include "eventmanager.h"
#include "freeport.h"
#include "intermediatewidget.h"
#include "phone.h"
#include "phonewidget.h"
#include "protocol/buswords.h"
#include "protocol/callbuswords.h"
#include "qvsip.h"
#include "trywaits.h"
#include "voxdock.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Organisation name the data store instance is opened under.
const QString Org = QStringLiteral("Vexto Tests");
// The event class every socket command below carries.
const QString SocketClass = QStringLiteral("call");

// Bus and panel words are C strings; this wraps them as QString through Latin-1.
QString word(const char *text)
{
    return QLatin1String(text);
}

// Call ids go to the sockets without braces.
QString bare(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// A control the agent can press: shown and enabled.
bool pressable(const QPushButton *button)
{
    // A null, hidden or disabled button counts as not pressable, so press does nothing; a step
    // aimed at a missing widget is then a silent no-op and shows up only in the next comparison of
    // views.
    return button && !button->isHidden() && button->isEnabled();
}

void press(const QWidget *form, const char *control)
{
    // findChild searches all descendants of the form by object name and takes the first match.
    auto *button = form ? form->findChild<QPushButton *>(QLatin1String(control)) : nullptr;
    if (pressable(button))
        button->click();
}

void type(const QWidget *form, const QString &number)
{
    // Both the call widget and the room have this number field; nothing is typed when it is
    // missing.
    if (auto *field = form ? form->findChild<QLineEdit *>(QStringLiteral("confNumber")) : nullptr)
        field->setText(number);
}

} // namespace

// m_crm is a fresh id that stands as the CRM sending attended transfers on the bus.
CallSequenceViews::CallSequenceViews(QvSIP *engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_bus(std::make_unique<EventManager>())
    , m_crm(QUuid::createUuid())
{
    m_window.resize(900, 700);
}

CallSequenceViews::~CallSequenceViews()
{
    // The panels talk to the plugin through the bus: they go first.
    clear();
    m_plugin.reset();
}

bool CallSequenceViews::setUp(const QString &accounts, QString &error)
{
    DataStore *store = DataStore::instance(Org, QStringLiteral("callsequences"), qApp);
    // Provisions the agent's accounts and a free UDP port in the call group before the plugin
    // loads.
    store->writeGroupInfo("call", {{"sip_account", accounts}, {"sip_port", FreePort::udp()}, {"qos_checked", true}},
                          QStringLiteral("ProvisioningUser_Class"));
    // The contact manager the panels file their call records with.
    m_bus->registerObject(QUuid::createUuid(), word(AgentBus::ContactsName), QString(), this);
    m_plugin = std::make_unique<Voxdock>(new Phone(m_engine, nullptr));
    m_plugin->dataStore = store;
    m_plugin->eventManager = m_bus.get();
    // Like the program: the session's panel exists before the offer returns.
    connect(m_plugin.get(), &Voxdock::offerItem, this,
            [this](QJsonDocument offer, bool, bool, QUuid sessionId) { openSession(offer, sessionId); });
    connect(m_plugin.get(), &Voxdock::publishEventToSockets, this,
            [this](const QString &, const QJsonDocument &message) { onSocketEvent(message); });
    // socketCommand reads m_reply right after sending, so only a reply the plugin emits during
    // that call is returned.
    connect(m_plugin.get(), &Voxdock::sendMessageToSocket, this,
            [this](const QUuid &, const QJsonDocument &reply) { m_reply = reply; });
    m_plugin->homePluginLoadStatus(HomePluginInterface::PLUGIN_LOADED);
    // Registration is the sign the plugin is ready; without a default account within TryWaitMs the
    // set-up fails and the window stays hidden.
    if (!QTest::qWaitFor([this] { return !m_plugin->phone()->defaultAccountId().isNull(); }, TryWaitMs)) {
        error = QStringLiteral("the plugin did not register the agent");
        return false;
    }
    m_window.show();
    return true;
}

void CallSequenceViews::openSession(const QJsonDocument &offer, const QUuid &sessionId)
{
    // The panel is a child of the window and is told at once that its session was created, as the
    // program's offer dialogue would.
    auto *panel = new phonewidget(sessionId, offer, m_bus.get(), nullptr, &m_window);
    panel->onOfferDialogueStatus(QJsonDocument(QJsonObject{{"status", "session_created"},
                                                           {"session_uuid", sessionId.toString()}}));
    // Kept as QPointer so a panel deleted elsewhere reads as null and every search skips it.
    m_panels << panel;
}

void CallSequenceViews::onSocketEvent(const QJsonDocument &message)
{
    const QString name = message.object().value(QStringLiteral("event_name")).toString();
    const QJsonObject payload = message.object().value(QStringLiteral("payload")).toObject();
    // operator[] makes an entry for any event carrying an item id, even one of another name,
    // leaving its state empty.
    Heard &heard = m_heard[QUuid(payload.value(QStringLiteral("item_uuid")).toString())];
    // An offer reads as "offered"; a state change replaces only the state, and a media change only
    // the media and its remark.
    if (name == word(CallBus::IncomingCall)) {
        heard.state = QStringLiteral("offered");
    } else if (name == QLatin1String("call_state_change")) {
        heard.state = payload.value(word(CallBus::CallState)).toString();
    } else if (name == QLatin1String("media_state_changed")) {
        heard.media = payload.value(word(CallBus::MediaState)).toString();
        heard.remark = payload.value(QStringLiteral("remark")).toString();
    }
}

QJsonDocument CallSequenceViews::socketCommand(const QString &name, const QJsonObject &payload)
{
    // Cleared first, so a command the plugin does not answer returns an empty document, not the
    // previous reply.
    m_reply = QJsonDocument();
    m_plugin->signalFromSockets(QUuid(), QJsonDocument(QJsonObject{
                                             {"event_class", SocketClass}, {"event_name", name}, {"payload", payload}}));
    return m_reply;
}

QUuid CallSequenceViews::dial(const QString &number)
{
    const QJsonDocument reply =
        socketCommand(word(AgentBus::MakeCall), {{"destination_number", number}, {"call_type", 0}});
    // A null id when the reply carries no item_uuid.
    return QUuid(reply.object().value(QStringLiteral("payload")).toObject().value(QStringLiteral("item_uuid")).toString());
}

template<typename Widget>
Widget *CallSequenceViews::shownIn(const QUuid &callId) const
{
    // Searches every live panel for a widget of the given type showing the call; the first one
    // found is returned, null when none.
    for (const QPointer<phonewidget> &panel : m_panels) {
        if (!panel)
            continue;
        for (Widget *widget : panel->findChildren<Widget *>()) {
            if (widget->id() == callId)
                return widget;
        }
    }
    return nullptr;
}

confcontainer *CallSequenceViews::room() const
{
    // The first conference container in any live panel, null when no room is shown.
    for (const QPointer<phonewidget> &panel : m_panels) {
        if (auto *room = panel ? panel->findChild<confcontainer *>() : nullptr)
            return room;
    }
    return nullptr;
}

QList<QUuid> CallSequenceViews::consultations() const
{
    QList<QUuid> ids;
    for (const QPointer<phonewidget> &panel : m_panels) {
        if (!panel)
            continue;
        // Ids of every consultation widget, in every live panel.
        for (const intermediatewidget *leg : panel->findChildren<intermediatewidget *>())
            ids << leg->id();
    }
    return ids;
}

// The call to the number shows as a consultation once the softphone has placed it.
QUuid CallSequenceViews::consultationPlaced(const QList<QUuid> &before) const
{
    QUuid placed;
    // Polls up to TryWaitMs for a consultation id not in `before`; if several new ones appear, the
    // last one seen is kept, and a timeout gives a null id.
    const bool shown = QTest::qWaitFor(
        [&] {
            for (const QUuid &id : consultations()) {
                if (!id.isNull() && !before.contains(id))
                    placed = id;
            }
            return !placed.isNull();
        },
        TryWaitMs);
    return shown ? placed : QUuid();
}

QUuid CallSequenceViews::startConference(const QUuid &callId, const QString &number)
{
    callwidget *call = shownIn<callwidget>(callId);
    // The snapshot is taken before pressing, so the new consultation can be told apart from those
    // already shown.
    const QList<QUuid> before = consultations();
    // The conference control opens the number entry, then confButton places the call to the typed
    // number.
    press(call, "conference");
    type(call, number);
    press(call, "confButton");
    return consultationPlaced(before);
}

QUuid CallSequenceViews::addToConference(const QString &number)
{
    confcontainer *conference = room();
    const QList<QUuid> before = consultations();
    // In the room, addConference places the call that may later be added as a leg.
    press(conference, "conference");
    type(conference, number);
    press(conference, "addConference");
    return consultationPlaced(before);
}

void CallSequenceViews::cancelAdding()
{
    // The adding form is opened and then cancelled.
    press(room(), "conference");
    press(room(), "cancel");
}

void CallSequenceViews::actInRoom(const QUuid &callId, RoomAction action)
{
    // Consultations take Add or Cancel, legs Mute, Unmute or End; when the call has no widget of
    // that kind, nothing is pressed.
    switch (action) {
    case AddConsulted:
        press(shownIn<intermediatewidget>(callId), "addButton");
        return;
    case CancelConsultation:
        press(shownIn<intermediatewidget>(callId), "CancelButton");
        return;
    case MuteLeg:
        press(shownIn<conferencewidget>(callId), "mute");
        return;
    case UnmuteLeg:
        press(shownIn<conferencewidget>(callId), "unMute");
        return;
    case EndLeg:
        press(shownIn<conferencewidget>(callId), "endconference");
        return;
    }
}

void CallSequenceViews::muteAll(bool mute)
{
    press(room(), mute ? "muteAll" : "unmuteAll");
}

bool CallSequenceViews::roomOffers(const char *control) const
{
    const confcontainer *conference = room();
    return conference && pressable(conference->findChild<QPushButton *>(QLatin1String(control)));
}

void CallSequenceViews::dropConference()
{
    press(room(), "end");
}

QUuid CallSequenceViews::makeClientRoom(const QList<QUuid> &callIds)
{
    QJsonArray ids;
    for (const QUuid &id : callIds)
        ids.append(bare(id));
    // The room is asked for as a CRM client would; the reply's conference_uuid names it, or gives
    // a null id when absent.
    const QJsonDocument reply = socketCommand(QStringLiteral("create_conference"), {{"call_uuids", ids}, {"created_by", "crm"}});
    return QUuid(reply.object().value(QStringLiteral("payload")).toObject().value(QStringLiteral("conference_uuid")).toString());
}

void CallSequenceViews::dropClientRoom(const QUuid &roomId)
{
    socketCommand(QStringLiteral("drop_call_conference"), {{"conference_uuid", bare(roomId)}});
}

// The widget's control when it offers it, the socket's command otherwise.
void CallSequenceViews::act(const QUuid &callId, Action action)
{
    // Per action: the widget's control and the socket's command.
    static const QHash<Action, QPair<const char *, const char *>> ways{
        {Answer, {"answer", "accept"}}, {HangUp, {"hangup", "hangup"}},  {Hold, {"hold", "hold"}},
        {Resume, {"unhold", "unhold"}}, {Mute, {"muteMic", "mute"}},     {Unmute, {"unmuteMic", "unmute"}}};
    const QPair<const char *, const char *> way = ways.value(action);
    callwidget *call = shownIn<callwidget>(callId);
    auto *control = call ? call->findChild<QPushButton *>(QLatin1String(way.first)) : nullptr;
    // When the call has no call widget, e.g. it is shown as a room leg, or the control is hidden
    // or disabled, the socket command is sent instead.
    if (control && !control->isHidden() && control->isEnabled()) {
        control->click();
        return;
    }
    socketCommand(QLatin1String(way.second), {{"item_uuid", bare(callId)}});
}

// A CRM's transfers: the panel has no control that sends a call to a number
// without holding it first, nor one that joins two calls of its own.
void CallSequenceViews::blindTransfer(const QUuid &callId, const QString &number)
{
    socketCommand(QStringLiteral("blind_transfer"), {{"item_uuid", bare(callId)}, {"destination_number", number}});
}

void CallSequenceViews::attendedTransfer(const QUuid &source, const QUuid &destination)
{
    // Sent on the bus from the CRM id to the plugin's address, not through the sockets.
    m_bus->sendEvent(m_plugin->address(), m_crm, word(AgentBus::CallClass), word(CallBus::AttTransfer),
                     {{word(CallBus::SrcCallUuid), source}, {word(CallBus::DestCallUuid), destination}});
}

QString CallSequenceViews::offered(const QWidget *widget, const QList<QPair<const char *, QString>> &controls)
{
    QStringList offered;
    // Labels are listed in the order given, e.g. pressable hold and muteMic give "offers [Hold,
    // Mute]", the form expectedWidget builds.
    for (const auto &control : controls) {
        if (pressable(widget->findChild<QPushButton *>(QLatin1String(control.first))))
            offered << control.second;
    }
    return QStringLiteral("offers [%1]").arg(offered.join(QStringLiteral(", ")));
}

QString CallSequenceViews::widgetView(const QUuid &callId) const
{
    // A leg widget is looked for first, then a consultation, then a call widget; the first kind
    // found describes the call.
    if (const conferencewidget *leg = shownIn<conferencewidget>(callId))
        return QStringLiteral("leg ")
            + offered(leg, {{"mute", QStringLiteral("Mute")}, {"unMute", QStringLiteral("Unmute")},
                            {"endconference", QStringLiteral("End")}});
    if (const intermediatewidget *consultation = shownIn<intermediatewidget>(callId)) {
        const auto *state = consultation->findChild<QLabel *>(QStringLiteral("transCallState"));
        return QStringLiteral("consultation \"%1\" ").arg(state ? state->text() : QString())
            + offered(consultation, {{"addButton", QStringLiteral("Add")}, {"CancelButton", QStringLiteral("Cancel")}});
    }
    const callwidget *call = shownIn<callwidget>(callId);
    if (!call)
        return QStringLiteral("no widget");
    // A missing or empty state label reads as "\"\"", which is what a call ringing in is expected
    // to show.
    const auto *state = call->findChild<QLabel *>(QStringLiteral("callState"));
    return QStringLiteral("\"%1\" ").arg(state ? state->text() : QString())
        + offered(call, {{"hold", QStringLiteral("Hold")},
                         {"unhold", QStringLiteral("Resume")},
                         {"muteMic", QStringLiteral("Mute")},
                         {"unmuteMic", QStringLiteral("Unmute")}});
}

QString CallSequenceViews::socketView(const QUuid &callId) const
{
    const Heard heard = m_heard.value(callId);
    // Before CONNECTED only the state counts, and "nothing" when no state was heard.
    if (heard.state != QLatin1String("CONNECTED"))
        return heard.state.isEmpty() ? QStringLiteral("nothing") : heard.state;
    // Connected with no media heard reads "media none"; media None reads "media None" with no
    // remark, the form expected while muted.
    if (heard.media.isEmpty() || heard.media == QLatin1String("None"))
        return QStringLiteral("CONNECTED, media %1").arg(heard.media.isEmpty() ? QStringLiteral("none") : heard.media);
    // E.g. media ON_HOLD with remark "Call On Hold" gives the text expected for OnHold.
    return QStringLiteral("CONNECTED, media %1 \"%2\"").arg(heard.media, heard.remark);
}

QString CallSequenceViews::expectedWidget(Shown shown, Place place)
{
    using namespace callpanel;
    // The place decides first: a room leg shows only whether it is muted, a consultation only
    // whether it still rings.
    if (place == RoomLeg)
        return shown == OnMute ? QStringLiteral("leg offers [Unmute, End]") : QStringLiteral("leg offers [Mute, End]");
    if (place == Consultation)
        return shown == RingingOut ? QStringLiteral("consultation \"%1\" offers [Cancel]").arg(word(Words::Ringing))
                                   : QStringLiteral("consultation \"%1\" offers [Add, Cancel]").arg(word(Words::Established));
    // A call ringing in shows an empty state label and no controls; one held by its party still
    // offers Hold and Mute.
    switch (shown) {
    case RingingIn:
        return QStringLiteral("\"\" offers []");
    case RingingOut:
        return QStringLiteral("\"%1\" offers []").arg(word(Words::Ringing));
    case Speaking:
        return QStringLiteral("\"%1\" offers [Hold, Mute]").arg(word(Words::Speaking));
    case OnMute:
        return QStringLiteral("\"%1\" offers [Hold, Unmute]").arg(word(Words::OnMute));
    case OnHold:
        return QStringLiteral("\"%1\" offers [Resume]").arg(word(Words::OnHold));
    case HeldByParty:
        return QStringLiteral("\"%1\" offers [Hold, Mute]").arg(word(Words::HeldByParty));
    }
    return QString();
}

QString CallSequenceViews::expectedSocket(Shown shown)
{
    switch (shown) {
    case RingingIn:
        return QStringLiteral("offered");
    case RingingOut:
        return QStringLiteral("EARLY");
    case Speaking:
        return QStringLiteral("CONNECTED, media ACTIVE \"Talking\"");
    case OnMute:
        return QStringLiteral("CONNECTED, media None");
    case OnHold:
        return QStringLiteral("CONNECTED, media ON_HOLD \"Call On Hold\"");
    case HeldByParty:
        // Held by the party, the media stays ACTIVE and only the remark tells it apart from
        // Speaking.
        return QStringLiteral("CONNECTED, media ACTIVE \"%1\"").arg(word(CallBus::HeldByPartyRemark));
    }
    return QString();
}

void CallSequenceViews::clear()
{
    // Panels are deleted before the heard states are dropped; deleting a panel already gone is a
    // no-op through the null pointer.
    for (const QPointer<phonewidget> &panel : qAsConst(m_panels))
        delete panel.data();
    m_panels.clear();
    m_heard.clear();
}
