#include "sessionwindow.h"

#include "logging/logger.h"

#include <QCursor>
#include <QDockWidget>
#include <QMainWindow>

namespace {

const QString WriterTag = QStringLiteral("SessionWindow_Class");

// A dock just added waits for the main window's layout to show it: only an
// explicit hide (the agent's, or a session switch) counts as hidden.
bool isShown(const QDockWidget *dock)
{
    return !(dock->isHidden() && dock->testAttribute(Qt::WA_WState_ExplicitShowHide));
}

} // namespace

SessionWindow::SessionWindow(QWidget *parent)
    : QWidget(parent)
    , m_log(Logger::tag(Logger::instance(), WriterTag))
{
    // Only a holder of the session's docks: shown with the main window it would lie
    // at its top left, over the tool bar's buttons, and take their clicks.
    hide();
    m_autoCloseTimer.setSingleShot(true);
    connect(&m_autoCloseTimer, &QTimer::timeout, this, &SessionWindow::onAutoCloseTimeout);
}

SessionWindow::~SessionWindow()
{
    const auto docks = m_docks;
    for (const QPointer<QDockWidget> &dock : docks) {
        if (!dock)
            continue;
        if (m_mainWindow)
            m_mainWindow->removeDockWidget(dock);
        dock->setParent(nullptr);
        dock->deleteLater();
    }
}

bool SessionWindow::addDock(QString name, QDockWidget *dock, int area)
{
    if (!dock || m_docks.contains(name) || !m_mainWindow)
        return false;
    dock->setObjectName(name);
    m_mainWindow->addDockWidget(static_cast<Qt::DockWidgetArea>(area), dock);
    m_docks.insert(name, dock);
    m_dockMenu.addAction(dock->toggleViewAction());
    return true;
}

void SessionWindow::initVisibility(bool visible)
{
    if (!visible) {
        m_dockMenu.close();
        m_visibility.clear();
        for (auto it = m_docks.cbegin(); it != m_docks.cend(); ++it) {
            m_visibility.insert(it.key(), true);
            if (it.value())
                it.value()->hide();
        }
    }
    m_log.trace(QStringLiteral("Session Created, SessionID : ") + m_sessionId.toString(QUuid::WithoutBraces)
                + QStringLiteral(" session visibility : ") + QString::number(visible ? 1 : 0));
}

void SessionWindow::hideSession()
{
    m_dockMenu.close();
    m_visibility.clear();
    for (auto it = m_docks.cbegin(); it != m_docks.cend(); ++it) {
        if (!it.value())
            continue;
        m_visibility.insert(it.key(), isShown(it.value()));
        it.value()->hide();
    }
}

void SessionWindow::restoreSession()
{
    for (auto it = m_visibility.cbegin(); it != m_visibility.cend(); ++it) {
        const QPointer<QDockWidget> dock = m_docks.value(it.key());
        if (it.value() && dock)
            dock->show();
    }
}

void SessionWindow::showDockMenu()
{
    m_dockMenu.exec(QCursor::pos());
}

QSize SessionWindow::docksSize() const
{
    QSize sum(0, 0);
    for (const QPointer<QDockWidget> &dock : m_docks) {
        if (dock)
            sum += dock->size();
    }
    return sum;
}

void SessionWindow::onAutoCloseTimeout()
{
    if (!m_sessionId.isNull())
        emit closeMe(m_sessionId);
}
