#ifndef BROWSERTESTING_H
#define BROWSERTESTING_H

#include "modal.h"

#include <QList>
#include <QString>

#include <functional>

class CVoBrowserWindow;
class CVoWebView;
class QAction;
class QUrl;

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
// The window's action (menu or toolbar) with this text or tool tip.
QAction *action(CVoBrowserWindow *window, const QString &textOrToolTip);

} // namespace BrowserTesting

#endif // BROWSERTESTING_H
