#include "scopefollower.h"

#include "protocol/offerwords.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace {

// The dialogs waiting for their answers, in the order they were opened.
QList<ScopeFollower *> &waiting()
{
    static QList<ScopeFollower *> followers;
    return followers;
}

} // namespace

ScopeFollower::ScopeFollower(QDialog *dialog, QWidget *scope)
    : QObject(dialog)
    , m_dialog(dialog)
    , m_scope(scope)
{
    // Answered or closed: it stays closed when its browser comes back.
    connect(dialog, &QDialog::finished, this, [this] { setWanted(false); });
    if (scope)
        scope->installEventFilter(this);
}

ScopeFollower::~ScopeFollower()
{
    waiting().removeOne(this);
}

void ScopeFollower::setWanted(bool wanted)
{
    m_wanted = wanted;
    waiting().removeOne(this);
    if (wanted)
        waiting().append(this);
}

void ScopeFollower::show()
{
    setWanted(true);
    if (m_scope && !m_scope->isVisible())
        return;
    showDialog();
}

bool ScopeFollower::offerShown()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](const QWidget *window) {
        return window->isVisible() && window->objectName() == QLatin1String(OfferPopup::ObjectName);
    });
}

void ScopeFollower::showDialog()
{
    // The agent answers a ringing offer by its keys: a page's window must not take them.
    const bool offer = offerShown();
    m_dialog->setAttribute(Qt::WA_ShowWithoutActivating, offer);
    m_dialog->show();
    if (!offer)
        m_dialog->raise();
}

bool ScopeFollower::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_scope || !m_wanted)
        return false;
    if (event->type() == QEvent::Hide) {
        // Hidden, not closed: closing would answer it.
        m_dialog->hide();
        emit scopeHidden();
    } else if (event->type() == QEvent::Show) {
        scopeShown();
    }
    return false;
}

// Every follower of the browser sees its Show, the last installed first: left to
// each, the dialogs would come back in the reverse order, the oldest on top.
void ScopeFollower::scopeShown()
{
    QList<ScopeFollower *> ofScope;
    for (ScopeFollower *follower : qAsConst(waiting())) {
        if (follower->m_scope == m_scope)
            ofScope << follower;
    }
    if (ofScope.value(0) != this)
        return;
    for (ScopeFollower *follower : qAsConst(ofScope))
        follower->showDialog();
}
