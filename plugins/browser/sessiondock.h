#ifndef SESSIONDOCK_H
#define SESSIONDOCK_H

#include <QDockWidget>
#include <QList>
#include <QPair>
#include <QUrl>
#include <QUuid>

#include <functional>

class BrowserPage;

// A session's browser dock that makes its browser only when it is first shown:
// a session the agent never opens (a missed call) keeps no web page and no
// renderer process. The pops of its item that come before wait in the dock.
class SessionDock : public QDockWidget
{
    Q_OBJECT
public:
    // Pops kept for a browser not made yet; older ones are dropped.
    static constexpr int MaxWaitingPops = 20;

    // Makes the browser, or returns null when it cannot any more.
    using PageMaker = std::function<BrowserPage *()>;

    SessionDock(const QString &title, QUuid itemId, PageMaker makePage);

    // Null until the dock was first shown.
    BrowserPage *page() const { return m_page; }

public slots:
    void screenPop(QUrl url, QUuid itemId, QString name);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QUuid m_itemId;
    PageMaker m_makePage;
    BrowserPage *m_page = nullptr;
    QList<QPair<QUrl, QString>> m_waitingPops;
};

#endif // SESSIONDOCK_H
