/*
 * Keeps the session windows and their buttons on the session bar, keyed by session id, beside one
 * home window that is current whenever no session is. create() builds a window and a button, docks
 * the caller's widget and each event plugin's extra widget, and may make the new session current.
 * change(), openHome() and close() hide the current view, restore another and restyle the buttons.
 * setActive() and setAnswered() follow each call: sessions whose calls ended unanswered go on a
 * capped list, and the oldest of them are closed first.
 */
#include "sessionmanager.h"

#include "memorytrim.h"
#include "modalquestion.h"
#include "plugins/homesession.h"
#include "sessionbutton.h"
#include "sessionbuttonstyle.h"
#include "sessionsettings.h"
#include "sessionwindow.h"

#include <QAction>
#include <QDockWidget>
#include <QMainWindow>
#include <QTimer>
#include <QToolBar>

namespace {

// The home id is never put into m_sessions; the methods that take an id check for it first and
// turn to m_homeWindow instead.
constexpr QUuid HomeSessionId = HomeSession::Id;
// The test is strictly greater, so the warning starts with the fifth session.
constexpr int RecommendedSessions = 4;

} // namespace

SessionManager::SessionManager(QMainWindow *window, QToolBar *sessionBar, QAction *barToggle,
                               const SessionSettings *settings, LogTag log)
    : QObject(window)
    , m_window(window)
    , m_sessionBar(sessionBar)
    , m_barToggle(barToggle)
    , m_settings(settings)
    , m_log(std::move(log))
{
    // The home window is built once, here, and the manager starts on it.
    m_homeWindow = new SessionWindow(window);
    m_homeWindow->setSessionId(HomeSessionId);
    m_homeWindow->setMainWindow(window);
    m_currentSession = HomeSessionId;
}

void SessionManager::dock(SessionWindow *window, QWidget *widget, const QString &name, int area) const
{
    // A null widget means there is nothing to dock. A widget that is not a dock widget is logged
    // and dropped, and the session still goes ahead.
    if (!widget)
        return;
    auto *dock = qobject_cast<QDockWidget *>(widget);
    if (!dock) {
        m_log.error(QStringLiteral("Widget '") + name + QStringLiteral("' is not a dock widget, not docked"));
        return;
    }
    window->addDock(name, dock, area);
}

void SessionManager::addEventPlugin(EventPluginInterface *plugin)
{
    m_eventPlugins << plugin;
}

void SessionManager::hideCurrent(const QString &buttonStyle)
{
    if (m_currentSession == HomeSessionId) {
        m_homeWindow->hideSession();
        return;
    }
    const SessionRecord record = m_sessions.value(m_currentSession);
    if (record.window)
        record.window->hideSession();
    if (record.button)
        record.button->setStyleSheet(buttonStyle);
}

void SessionManager::create(QUuid sessionId, QString channelType, QIcon icon, QHash<QString, QString> info,
                            QWidget *widget, QString widgetName, int area, QUuid itemId, bool show)
{
    // When advanced settings are on, switchSession replaces the caller's choice to show the
    // session.
    if (m_settings->enAdvSetting)
        show = m_settings->switchSession;
    if (show)
        hideCurrent(QLatin1String(SessionButtonStyle::Left));

    SessionRecord record;
    record.window = new SessionWindow(m_window);
    record.button = new SessionButton(m_window);
    m_sessions.insert(sessionId, record);
    // For example, with four sessions open, the fifth insertion makes the size 5, which is greater
    // than 4, so the warning is logged.
    if (m_sessions.size() > RecommendedSessions)
        m_log.warn(QStringLiteral("The session window count in Vexto has exceeded the recommended 5-session "
                                  "limit, causing potential slowness and performance drops, Current count %1")
                       .arg(m_sessions.size()));

    SessionWindow *window = record.window;
    SessionButton *button = record.button;
    window->setMainWindow(m_window);
    window->setSessionId(sessionId);
    button->setIcon(icon);
    button->setMinimumSize(35, 35);
    button->setSessionId(sessionId);
    connect(button, &SessionButton::actionClicked, this,
            [this](QUuid id) { change(id, SessionPluginInterface::SESSION_SELECTED); });
    connect(window, &SessionWindow::closeMe, this, &SessionManager::close);
    // The record was copied into the map before this point, so barAction must be written through
    // m_sessions[]; setting it on the local copy would be lost.
    m_sessions[sessionId].barAction = m_sessionBar->addWidget(button);

    dock(window, widget, widgetName, area);
    // Plugins are held weakly and may already be gone, so null ones are skipped; each remaining
    // plugin may add one more dock to the new window.
    for (const QPointer<EventPluginInterface> &plugin : qAsConst(m_eventPlugins)) {
        if (!plugin)
            continue;
        const SessionWidgetInfo extra = plugin->sessionWidget(channelType, sessionId, itemId, info);
        dock(window, extra.widget, extra.name, extra.area);
    }
    window->initVisibility(show);

    // Only a session that is shown becomes current and emits NEW_SESSION; a background session
    // just gets its button style.
    if (show) {
        button->setStyleSheet(QLatin1String(SessionButtonStyle::Current));
        m_currentSession = sessionId;
        emit sessionChanged(sessionId, SessionPluginInterface::NEW_SESSION);
    } else {
        button->setStyleSheet(QLatin1String(SessionButtonStyle::Background));
    }
    // The first session reveals the bar and enables its toggle; close() reverses both when the
    // last session goes.
    if (m_sessionBar->isHidden()) {
        m_sessionBar->show();
        m_barToggle->setEnabled(true);
    }
}

void SessionManager::showSession(const QUuid &sessionId)
{
    if (sessionId == HomeSessionId) {
        m_homeWindow->restoreSession();
    } else {
        // Callers pass only ids held in m_sessions: change() checks the id and close() takes
        // firstKey().
        const SessionRecord record = m_sessions.value(sessionId);
        record.window->restoreSession();
        record.button->setStyleSheet(QLatin1String(SessionButtonStyle::Current));
    }
    m_currentSession = sessionId;
}

void SessionManager::change(QUuid sessionId, SessionPluginInterface::ReasonOfChange reason)
{
    // Selecting the current session, or an unknown one, does nothing and emits nothing.
    if (sessionId == m_currentSession)
        return;
    if (sessionId != HomeSessionId && !m_sessions.contains(sessionId))
        return;
    hideCurrent(QLatin1String(SessionButtonStyle::SwitchedAway));
    showSession(sessionId);
    emit sessionChanged(sessionId, reason);
}

void SessionManager::openHome()
{
    if (m_currentSession == HomeSessionId)
        return;
    hideCurrent(QLatin1String(SessionButtonStyle::Left));
    m_homeWindow->restoreSession();
    m_currentSession = HomeSessionId;
    emit homePageActive();
}

void SessionManager::close(QUuid sessionId)
{
    // The home session is never closed, and an id that is already gone does nothing.
    if (sessionId == HomeSessionId || !m_sessions.contains(sessionId))
        return;
    // An active session is refused with a popup and stays open.
    if (m_sessions.value(sessionId).active) {
        ModalQuestion refusal;
        refusal.windowFlags = Qt::Popup;
        refusal.text = QStringLiteral("<font color='black'> Sorry! Cannot close an active session </font>");
        refusal.ask();
        return;
    }

    // The record leaves the map and the ended-unanswered list before its window is torn down, so
    // countAgainstCap() no longer counts it.
    const SessionRecord record = m_sessions.take(sessionId);
    m_endedUnanswered.removeOne(sessionId);
    record.window->autoCloseTimer()->stop();
    record.window->hideSession();
    record.window->hide();
    record.window->deleteLater();
    // Removing the bar's action deletes the button with it.
    if (record.barAction) {
        record.barAction->setVisible(false);
        m_sessionBar->removeAction(record.barAction);
        record.barAction->deleteLater();
    }
    MemoryTrim::soon();

    // Closing a background session leaves the view as it is.
    if (sessionId != m_currentSession)
        return;
    if (!m_sessions.isEmpty()) {
        // The session with the lowest id in QMap key order becomes current; no sessionChanged is
        // emitted here.
        showSession(m_sessions.firstKey());
        return;
    }
    m_homeWindow->restoreSession();
    m_currentSession = HomeSessionId;
    m_sessionBar->hide();
    m_barToggle->setEnabled(false);
    emit homePageActive();
}

void SessionManager::closeCurrent()
{
    close(m_currentSession);
}

void SessionManager::setActive(QUuid sessionId, bool active)
{
    // Null and unknown ids are ignored.
    if (sessionId.isNull() || !m_sessions.contains(sessionId))
        return;
    SessionRecord &record = m_sessions[sessionId];
    if (active) {
        // A repeated active report changes nothing. The first one stops any auto-close countdown
        // and takes the session off the ended-unanswered list.
        if (record.active)
            return;
        record.window->autoCloseTimer()->stop();
        record.active = true;
        m_endedUnanswered.removeOne(sessionId);
        return;
    }
    // A call may end before its session's active report arrives: its end counts all the same.
    const bool wasActive = record.active;
    record.active = false;
    // The countdown starts only for a session that was active, and only when both autoCloseSession
    // and advanced settings are on; autoCloseTime is in seconds.
    if (wasActive && m_settings->autoCloseSession && m_settings->enAdvSetting)
        record.window->autoCloseTimer()->start(m_settings->autoCloseTime * 1000);
    // An unanswered end is recorded whether or not the session was ever reported active.
    if (!record.answered)
        keepEndedUnanswered(sessionId);
}

void SessionManager::keepEndedUnanswered(const QUuid &sessionId)
{
    if (!m_endedUnanswered.contains(sessionId))
        m_endedUnanswered.append(sessionId);
    // The oldest go first; the session the agent looks at stays.
    const int excess = m_endedUnanswered.size() - MaxEndedUnanswered;
    // When excess is zero or less, the loop breaks at once and nothing closes. For example, with
    // an excess of 1 and the oldest entry being the current session, the second oldest is closed
    // instead.
    QList<QUuid> closing;
    for (const QUuid &id : qAsConst(m_endedUnanswered)) {
        if (closing.size() >= excess)
            break;
        if (id != m_currentSession)
            closing << id;
    }
    if (closing.isEmpty())
        return;
    m_log.info(QStringLiteral("Closing %1 session(s) of calls that ended unanswered: at most %2 are kept")
                   .arg(closing.size())
                   .arg(MaxEndedUnanswered));
    // The sessions are closed only after the scan, because close() removes entries from
    // m_endedUnanswered.
    for (const QUuid &id : qAsConst(closing))
        close(id);
}

void SessionManager::setAnswered(QUuid sessionId)
{
    // Once answered, a session never rejoins the list, because setActive(false) checks this flag.
    auto record = m_sessions.find(sessionId);
    if (record == m_sessions.end())
        return;
    record->answered = true;
    m_endedUnanswered.removeOne(sessionId);
}

int SessionManager::countAgainstCap() const
{
    // Sessions whose calls ended unanswered do not count; for example, 5 sessions with 2 such give
    // 3.
    return m_sessions.size() - m_endedUnanswered.size();
}

SessionManager::CloseOutcome SessionManager::closeOnRequest(const QUuid &sessionId)
{
    // These are the same checks as close(), but reported to the caller instead of shown in a
    // popup; the home id yields NoSuchSession because it is not in m_sessions.
    if (sessionId.isNull())
        return CloseOutcome::MissingId;
    if (!m_sessions.contains(sessionId))
        return CloseOutcome::NoSuchSession;
    if (m_sessions.value(sessionId).active)
        return CloseOutcome::SessionActive;
    close(sessionId);
    return CloseOutcome::Closed;
}

void SessionManager::showDockMenu()
{
    // Opens the dock menu of whichever window is current, home or session.
    if (m_currentSession == HomeSessionId)
        m_homeWindow->showDockMenu();
    else if (SessionWindow *window = m_sessions.value(m_currentSession).window)
        window->showDockMenu();
}

void SessionManager::toggleSessionBar(const QIcon &shownIcon, const QIcon &hiddenIcon)
{
    // The icon is set to match the state the bar is switching to.
    if (m_sessionBar->isVisible()) {
        m_barToggle->setIcon(hiddenIcon);
        m_sessionBar->hide();
    } else {
        m_barToggle->setIcon(shownIcon);
        m_sessionBar->show();
    }
}
