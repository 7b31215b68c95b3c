#ifndef POPTABS_H
#define POPTABS_H

#include <QList>
#include <QObject>
#include <QPointer>

class CVoWebView;

// The tabs opened for the agent rather than by the agent, across every browser
// of the plugin: screen pops and the tabs pages open themselves. Past the limit
// the oldest tab a page opened is closed first, then the oldest pop tab; the
// tabs the agent opened are never counted nor closed.
class PopTabs : public QObject
{
    Q_OBJECT
public:
    enum class Opener { Pop, Page };

    explicit PopTabs(int limit, QObject *parent = nullptr);

    void setLimit(int limit);
    int limit() const { return m_limit; }
    // Counts a new tab and closes the oldest ones past the limit.
    void add(CVoWebView *view, Opener opener);
    // The counted tabs still open.
    int count();

private:
    struct Entry {
        QPointer<CVoWebView> view;
        Opener opener;
    };

    void dropClosed();
    void closeOldest();

    QList<Entry> m_tabs;
    int m_limit;
};

#endif // POPTABS_H
