#ifndef BROWSERTESTING_H
#define BROWSERTESTING_H

#include "modal.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class CVoBrowserWindow;
class CVoWebView;
class QAction;
class QSignalSpy;
class QUrl;
class QWidget;

// Stands in for the agent at the browser's modal dialogs: records every
// question and answers it with the test's current reply (by default No,
// Cancel or nothing chosen).
class ModalAgent
{
public:
    struct Asked {
        browser::ModalRequest::Kind kind;
        QString title;
        QString text;
    };
    using Reply = std::function<browser::ModalAnswer(const browser::ModalRequest &)>;

    ModalAgent();
    ~ModalAgent();

    void reset();
    void setReply(Reply reply) { m_reply = std::move(reply); }
    // Answers every question with this button or dialog code.
    void answerWith(int result);
    QList<Asked> asked() const { return m_asked; }

private:
    QList<Asked> m_asked;
    Reply m_reply;
};

namespace BrowserTesting {

// Loads `url` into the view and waits for the load to finish; its outcome.
bool load(CVoWebView *view, const QUrl &url, int timeoutMs = 20000);
// Runs a script in the view's page and waits for its result.
QVariant evaluate(CVoWebView *view, const QString &script, int timeoutMs = 10000);
// The addresses a spy on urlChanged saw, each once, in order.
QStringList distinctUrls(const QSignalSpy &urlChanges);
// The window's action (menu or toolbar) with this text or tool tip.
QAction *action(CVoBrowserWindow *window, const QString &textOrToolTip);

// A step of the agent: true once it is done.
using AgentStep = std::function<bool()>;
// Plays the agent from a timer, one step at a time, so it acts also while a dialog's
// own event loop runs. A step not done within `stepMs` ends the play: every dialog
// left in `rescueIn` is then rejected, which ends such a loop. The number of steps done.
int playAgent(QWidget *rescueIn, const QList<AgentStep> &steps, int stepMs = 20000);

} // namespace BrowserTesting

#endif // BROWSERTESTING_H
