#include "sessiondock.h"

#include "browserpage.h"

SessionDock::SessionDock(const QString &title, QUuid itemId, PageMaker makePage)
    : QDockWidget(title)
    , m_itemId(itemId)
    , m_makePage(std::move(makePage))
{
    setAllowedAreas(Qt::AllDockWidgetAreas);
}

void SessionDock::screenPop(QUrl url, QUuid itemId, QString name)
{
    // A browser made takes its pops itself.
    if (m_page || itemId != m_itemId)
        return;
    m_waitingPops.append({url, name});
    if (m_waitingPops.size() > MaxWaitingPops)
        m_waitingPops.removeFirst();
}

void SessionDock::showEvent(QShowEvent *event)
{
    QDockWidget::showEvent(event);
    if (m_page)
        return;
    m_page = m_makePage();
    if (!m_page)
        return;
    m_page->addAcceptedItemId(m_itemId);
    m_page->setParent(this);
    setWidget(m_page);
    m_page->show();
    const QList<QPair<QUrl, QString>> waiting = m_waitingPops;
    m_waitingPops.clear();
    for (const auto &pop : waiting)
        m_page->screenPop(pop.first, m_itemId, pop.second);
}
