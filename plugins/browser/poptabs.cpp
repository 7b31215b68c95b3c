#include "poptabs.h"

#include "browserpage.h"
#include "cvotabwidget.h"
#include "cvowebview.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>

#include <algorithm>

namespace {

template<typename T>
T *ancestor(QObject *object)
{
    for (; object; object = object->parent()) {
        if (auto *found = qobject_cast<T *>(object))
            return found;
    }
    return nullptr;
}

CVoTabWidget *tabsOf(CVoWebView *view)
{
    return view ? ancestor<CVoTabWidget>(view->parentWidget()) : nullptr;
}

// A modifier alone or a chord with Alt or Meta types nothing in a page: that is
// the agent reaching for a window's shortcut, whatever holds the focus.
bool isAgentUse(QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress)
        return true;
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    switch (key->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
        return false;
    default:
        return !(key->modifiers() & (Qt::AltModifier | Qt::MetaModifier));
    }
}

} // namespace

PopTabs::PopTabs(int limit, QObject *parent)
    : QObject(parent)
    , m_limit(qMax(1, limit))
{
}

void PopTabs::setLimit(int limit)
{
    m_limit = qMax(1, limit);
}

void PopTabs::add(CVoWebView *view, Opener opener)
{
    // Only the counting instance watches the agent's input.
    if (!m_watchingInput) {
        qApp->installEventFilter(this);
        m_watchingInput = true;
    }
    m_tabs.append({view, opener, false});
    dropClosed();
    while (m_tabs.size() > m_limit) {
        // The tab just added stays: it may be what the engine is about to fill.
        const auto oldest = closable(m_tabs.end() - 1);
        if (oldest == m_tabs.end() - 1)
            return;
        const QPointer<CVoWebView> closing = oldest->view;
        m_tabs.erase(oldest);
        if (BrowserPage *browser = ancestor<BrowserPage>(closing))
            browser->closeTabForRoom(closing);
    }
}

int PopTabs::count()
{
    dropClosed();
    return m_tabs.size();
}

bool PopTabs::hasRoom()
{
    dropClosed();
    return m_tabs.size() < m_limit || closable(m_tabs.end()) != m_tabs.end();
}

bool PopTabs::eventFilter(QObject *watched, QEvent *event)
{
    if (watched->isWidgetType() && isAgentUse(event)) {
        if (CVoWebView *view = ancestor<CVoWebView>(watched)) {
            for (Entry &entry : m_tabs) {
                if (entry.view == view)
                    entry.touched = true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void PopTabs::dropClosed()
{
    // A closed tab waits for its deletion outside any tab widget.
    m_tabs.erase(std::remove_if(m_tabs.begin(), m_tabs.end(),
                                [](const Entry &entry) {
                                    CVoTabWidget *tabs = tabsOf(entry.view);
                                    return !tabs || tabs->indexOf(entry.view) < 0;
                                }),
                 m_tabs.end());
}

PopTabs::Entries::iterator PopTabs::closable(Entries::iterator end)
{
    auto first = end;
    int firstRank = -1;
    for (auto entry = m_tabs.begin(); entry != end; ++entry) {
        const int rank = closingRank(*entry);
        if (rank >= 0 && (firstRank < 0 || rank < firstRank)) {
            first = entry;
            firstRank = rank;
        }
    }
    return first;
}

int PopTabs::closingRank(const Entry &entry)
{
    BrowserPage *browser = ancestor<BrowserPage>(entry.view);
    if (entry.touched || !browser || browser->keepsTabs())
        return -1;
    const int byOpener = entry.opener == Opener::Page ? 0 : 1;
    return browser->showsEveryPop() ? byOpener : 2 + byOpener;
}
