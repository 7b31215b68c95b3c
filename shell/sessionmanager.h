#ifndef SESSIONMANAGER_H
#define SESSIONMANAGER_H

#include "eventplugininterface.h"
#include "logtag.h"
#include "sessionplugininterface.h"

#include <QHash>
#include <QIcon>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

class QAction;
class QMainWindow;
class QToolBar;
class SessionButton;
class SessionWindow;
struct SessionSettings;

// The main window's sessions: the home session, one session window and bar
// button per opened item, which one is shown, which are active (and so may not
// be closed), and the auto-close of inactive ones.
class SessionManager : public QObject
{
    Q_OBJECT
public:
    // Why a session could not be closed on an outside request (web socket or HTTP).
    enum class CloseOutcome { MissingId, NoSuchSession, SessionActive, Closed };

    SessionManager(QMainWindow *window, QToolBar *sessionBar, QAction *barToggle, const SessionSettings *settings,
                   LogTag log);

    // Far past what an agent works with: a program asking for more sessions is refused.
    static constexpr int MaxOpenSessions = 50;
    // Sessions of calls that ended unanswered kept on the bar; past it the oldest
    // close (their calls stay in the item history).
    static constexpr int MaxEndedUnanswered = 50;

    SessionWindow *homeWindow() const { return m_homeWindow; }
    // The open sessions, the home session not counted.
    int count() const { return m_sessions.size(); }
    // The open sessions held against MaxOpenSessions: a session whose call
    // ended without being answered (missed, cancelled, refused) is left out.
    int countAgainstCap() const;
    QUuid currentSession() const { return m_currentSession; }

    void create(QUuid sessionId, QString channelType, QIcon icon, QHash<QString, QString> info, QWidget *widget,
                QString widgetName, int area, QUuid itemId, bool show);
    void change(QUuid sessionId, SessionPluginInterface::ReasonOfChange reason);
    void openHome();
    void close(QUuid sessionId);
    void closeCurrent();
    void setActive(QUuid sessionId, bool active);
    // The agent (or auto-answer) accepted the session's offer.
    void setAnswered(QUuid sessionId);
    // Checked before closing, so that no question box opens for a request from outside.
    CloseOutcome closeOnRequest(const QUuid &sessionId);

    // Event plugins add a dock to every new session.
    void addEventPlugin(EventPluginInterface *plugin);
    // Docks a plugin's widget; one that is no dock widget is logged and left out.
    void dock(SessionWindow *window, QWidget *widget, const QString &name, int area) const;
    void showDockMenu();
    void toggleSessionBar(const QIcon &shownIcon, const QIcon &hiddenIcon);

signals:
    void sessionChanged(QUuid sessionId, SessionPluginInterface::ReasonOfChange reason);
    void homePageActive();

private:
    struct SessionRecord {
        SessionWindow *window = nullptr;
        SessionButton *button = nullptr;
        // The bar's action owns the button.
        QAction *barAction = nullptr;
        bool active = false;
        bool answered = false;
    };

    void hideCurrent(const QString &buttonStyle);
    // Queues a session whose call just ended unanswered; closes the oldest past the bound.
    void keepEndedUnanswered(const QUuid &sessionId);
    void showSession(const QUuid &sessionId);

    QMainWindow *m_window;
    QToolBar *m_sessionBar;
    QAction *m_barToggle;
    const SessionSettings *m_settings;
    LogTag m_log;
    SessionWindow *m_homeWindow = nullptr;
    QUuid m_currentSession;
    QMap<QUuid, SessionRecord> m_sessions;
    // Sessions of calls that ended unanswered, oldest first: their plugin
    // reported them inactive (whether or not an active report came first) and
    // no offer of theirs was accepted.
    QList<QUuid> m_endedUnanswered;
    // Plugins are unloaded before the main window goes.
    QList<QPointer<EventPluginInterface>> m_eventPlugins;
};

#endif // SESSIONMANAGER_H
