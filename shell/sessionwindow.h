#ifndef SESSIONWINDOW_H
#define SESSIONWINDOW_H

#include "logtag.h"

#include <QMap>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWidget>

class QDockWidget;
class QMainWindow;

// The docks of one session: placed into the main window under unique names,
// hidden and restored together, with a menu of their show/hide toggles and the
// session's auto-close timer. Deleting it deletes its docks.
class SessionWindow : public QWidget
{
    Q_OBJECT
public:
    explicit SessionWindow(QWidget *parent);
    ~SessionWindow() override;

    void setMainWindow(QMainWindow *mainWindow) { m_mainWindow = mainWindow; }
    void setSessionId(const QUuid &sessionId) { m_sessionId = sessionId; }
    QUuid sessionId() const { return m_sessionId; }

    bool addDock(QString name, QDockWidget *dock, int area);
    void initVisibility(bool visible);
    void hideSession();
    void restoreSession();
    void showDockMenu();
    QSize docksSize() const;
    QTimer *autoCloseTimer() { return &m_autoCloseTimer; }

signals:
    void closeMe(QUuid sessionId);

private:
    void onAutoCloseTimeout();

    QMenu m_dockMenu;
    QUuid m_sessionId;
    QPointer<QMainWindow> m_mainWindow;
    QMap<QString, bool> m_visibility;
    QMap<QString, QPointer<QDockWidget>> m_docks;
    LogTag m_log;
    QTimer m_autoCloseTimer;
};

#endif // SESSIONWINDOW_H
