#include "poptabs.h"

#include "cvotabwidget.h"
#include "cvowebview.h"

#include <algorithm>

namespace {

CVoTabWidget *tabsOf(CVoWebView *view)
{
    for (QWidget *widget = view ? view->parentWidget() : nullptr; widget; widget = widget->parentWidget()) {
        if (auto *tabs = qobject_cast<CVoTabWidget *>(widget))
            return tabs;
    }
    return nullptr;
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
    m_tabs.append({view, opener});
    dropClosed();
    while (m_tabs.size() > m_limit)
        closeOldest();
}

int PopTabs::count()
{
    dropClosed();
    return m_tabs.size();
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

void PopTabs::closeOldest()
{
    // The tab just added stays: it may be what the engine is about to fill.
    const auto newest = m_tabs.end() - 1;
    auto oldest = std::find_if(m_tabs.begin(), newest, [](const Entry &entry) { return entry.opener == Opener::Page; });
    if (oldest == newest)
        oldest = m_tabs.begin();
    const QPointer<CVoWebView> view = oldest->view;
    m_tabs.erase(oldest);
    if (CVoTabWidget *tabs = tabsOf(view))
        tabs->closeTab(tabs->indexOf(view));
}
