/*
 * Implements the browser tests' helpers. ModalAgent installs itself as the modal answerer for as
 * long as it lives and records each request. The BrowserTesting functions wait on web view signals
 * or script callbacks, each with a time-out. playAgent runs the agent's steps from a timer inside
 * its own event loop.
 */
#include "browsertesting.h"

#include "cvobrowserwindow.h"
#include "cvowebview.h"

#include <QAction>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSharedPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

ModalAgent::ModalAgent()
{
    // reset runs before the answerer is installed, so the very first request already finds the
    // default reply.
    reset();
    browser::Modal::setAnswerer([this](const browser::ModalRequest &request) {
        // The answerer captures this; the destructor removes it, so no request reaches a destroyed
        // agent.
        m_asked.append({request.kind, request.title, request.text});
        return m_reply(request);
    });
}

ModalAgent::~ModalAgent()
{
    browser::Modal::setAnswerer({});
}

void ModalAgent::reset()
{
    m_asked.clear();
    answerWith(QMessageBox::No);
}

void ModalAgent::answerWith(int result)
{
    // A Question gets the code itself; any other kind gets Accepted for Yes or Ok and Rejected
    // otherwise. For example, answerWith(QMessageBox::Ok) answers a Question with Ok and any other
    // kind with QDialog::Accepted.
    m_reply = [result](const browser::ModalRequest &request) {
        browser::ModalAnswer answer;
        answer.result = request.kind == browser::ModalRequest::Question ? result
                        : result == QMessageBox::Yes || result == QMessageBox::Ok ? int(QDialog::Accepted)
                                                                                   : int(QDialog::Rejected);
        return answer;
    };
}

namespace BrowserTesting {

bool load(CVoWebView *view, const QUrl &url, int timeoutMs)
{
    // The spy is connected before setUrl, so a load that finishes at once is still caught.
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    view->setUrl(url);
    if (!finished.wait(timeoutMs))
        return false;
    // The ok argument of the last loadFinished seen is the outcome.
    return finished.last().first().toBool();
}

QVariant evaluate(CVoWebView *view, const QString &script, int timeoutMs)
{
    // Shared, so a late answer after a time-out writes nowhere stale.
    auto result = QSharedPointer<QPair<bool, QVariant>>::create(false, QVariant());
    view->page()->runJavaScript(script, [result](const QVariant &value) { *result = {true, value}; });
    // On time-out an invalid QVariant is returned.
    if (!QTest::qWaitFor([result]() { return result->first; }, timeoutMs))
        return QVariant();
    return result->second;
}

QStringList distinctUrls(const QSignalSpy &urlChanges)
{
    QStringList urls;
    for (const QList<QVariant> &change : urlChanges)
        urls << change.at(0).toUrl().toString();
    // removeDuplicates keeps the first occurrence of each URL, so the order of first visits stays.
    urls.removeDuplicates();
    return urls;
}

QAction *action(CVoBrowserWindow *window, const QString &textOrToolTip)
{
    const QList<QAction *> actions = window->findChildren<QAction *>();
    for (QAction *candidate : actions) {
        // The first match in findChildren order wins; nullptr when none matches.
        if (candidate->text() == textOrToolTip || candidate->toolTip() == textOrToolTip)
            return candidate;
    }
    return nullptr;
}

int playAgent(QWidget *rescueIn, const QList<AgentStep> &steps, int stepMs)
{
    int done = 0;
    bool over = false;
    QElapsedTimer sinceStep;
    sinceStep.start();
    // A running event loop, not QTest's wait: its sleeps between turns leave the web
    // engine's tasks on this thread queued for seconds while a download streams.
    QEventLoop play;
    QTimer agent;
    agent.setInterval(50);
    QObject::connect(&agent, &QTimer::timeout, [&] {
        // done is always below steps.size() here, because the timer stops in the same tick in
        // which done reaches it.
        if (steps.at(done)()) {
            ++done;
            sinceStep.restart();
        }
        // Polling goes on while steps remain and the current step is within its time; e.g. with
        // stepMs at 20000, a step still false after 20 s ends the play.
        if (done < steps.size() && sinceStep.elapsed() < stepMs)
            return;
        agent.stop();
        over = true;
        play.quit();
        if (done == steps.size())
            return;
        // Reached only when a step ran out of time: rejecting the dialogs lets any nested exec
        // loop that the step was waiting in return.
        for (QDialog *dialog : rescueIn->findChildren<QDialog *>())
            dialog->reject();
    });
    agent.start();
    // Each step ends the play within its time: the wait ends with it.
    QTimer::singleShot((steps.size() + 1) * stepMs, &play, &QEventLoop::quit);
    play.exec();
    // -1 means the backstop quit the loop, not the agent's timer.
    return over ? done : -1;
}

} // namespace BrowserTesting
