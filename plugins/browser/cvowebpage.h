#ifndef CVOWEBPAGE_H
#define CVOWEBPAGE_H

#include "dialogrow.h"
#include "logflood.h"
#include "modal.h"

#include <QMessageBox>
#include <QSet>
#include <QSharedPointer>
#include <QWebEngineClientCertificateSelection>
#include <QWebEnginePage>
#include <QWebEngineRegisterProtocolHandlerRequest>

class QAuthenticator;

// The page of every browser tab: asks the agent about certificate errors,
// logins, permissions, protocol handlers and the page's script dialogs. Its
// dialogs are modal to its own browser window only, so the offer popup, the
// main window and the other windows stay usable; pages that ask again and
// again are answered without asking after a few dialogs in a row (script
// dialogs counted per page with the pages it opened, the other questions per
// window). The web engine runs no other page while a script dialog waits for
// its answer: an alert is shown without waiting, a confirm or prompt waits a
// few seconds and is then answered Cancel, its text left shown. It does not
// wait at all (answered Cancel, its text shown) while its browser is hidden or
// another dialog is open, nor for a minute after a question of the page went
// unanswered. Certificate, permission and protocol-handler questions are asked
// after the engine's task has returned. A login a site or proxy asks for is
// answered at once: with the one the agent gave for it before, else cancelled,
// and a notice lets the agent sign in and load the page again. Of the page's
// console only the automation's lines reach the program's log, a few a second.
class CVoWebPage : public QWebEnginePage
{
    Q_OBJECT
public:
    // How long a confirm or prompt holds the web engine for the agent's answer.
    static constexpr int ScriptDialogHoldMs = 5000;
    // A script's message is shown up to this many characters.
    static constexpr int MaxDialogTextChars = 4096;
    // A notice names its page's tab by this much of the title at most.
    static constexpr int MaxTabNameChars = 120;
    // The automation's console lines a page may have logged in a second; past
    // them the page's lines are counted, not logged, until it is quiet a second.
    static constexpr int ConsoleLinesPerSecond = 10;
    static constexpr int ConsoleCharsPerSecond = 4096;
    static constexpr int MaxConsoleLineChars = 1024;

    CVoWebPage(QWebEngineProfile *profile, QObject *parent = nullptr);

    // The browser window the page's dialogs are modal to.
    QWidget *dialogScope() const;
    // A page this page opened: its script dialogs count with this page's.
    void shareScriptDialogsWith(CVoWebPage *opened) const;

protected:
    bool certificateError(const QWebEngineCertificateError &error) override;
    void javaScriptAlert(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptPrompt(const QUrl &securityOrigin, const QString &msg, const QString &defaultValue,
                          QString *result) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int lineNumber,
                                  const QString &sourceID) override;

private slots:
    void handleAuthenticationRequired(const QUrl &requestUrl, QAuthenticator *auth);
    void handleFeaturePermissionRequested(const QUrl &securityOrigin, QWebEnginePage::Feature feature);
    void handleProxyAuthenticationRequired(const QUrl &requestUrl, QAuthenticator *auth, const QString &proxyHost);
    void handleRegisterProtocolHandlerRequested(QWebEngineRegisterProtocolHandlerRequest request);
    void handleSelectClientCertificate(QWebEngineClientCertificateSelection clientCertSelection);

private:
    QWidget *dialogParent() const;
    // The row of dialogs of the page's browser window (of the page alone without one).
    DialogRow *dialogRow();
    // False when the window's pages have asked too often in a row: answer without asking.
    bool mayAsk();
    // A dialog of this page has closed; the row goes on from now.
    void asked();
    // A request about this page: over its browser, naming its tab, closed with it.
    browser::ModalRequest scriptRequest(QMessageBox::Icon icon, const QString &title, const QString &msg) const;
    QString tabName() const;
    // A script's question, answered Cancel when the agent has not answered in time.
    browser::ModalRequest heldRequest(QMessageBox::Icon icon, const QString &title, const QString &msg) const;
    // Why a confirm or prompt may not wait for the agent now; empty when it may.
    QString whyNotWait() const;
    // A confirm or prompt that may not wait is answered Cancel at once and its text
    // shown with the reason; false when it may wait.
    bool answeredAtOnce(const browser::ModalRequest &request);
    // A confirm or prompt has ended, answered by the agent or left unanswered.
    void scriptAsked(bool unanswered);
    QMessageBox::StandardButton askScript(const browser::ModalRequest &request);
    QMessageBox::StandardButton askScript(QMessageBox::Icon icon, const QString &title, const QString &msg,
                                          QMessageBox::StandardButtons buttons);
    bool askYesNo(const QString &question);
    // True when the agent goes on with the certificate.
    bool askCertificate(const QString &description);
    // Answers a login at once: with the agent's login kept under `key` unless it was
    // refused in this load, else cancelled, with `notice` offering to sign in.
    void answerLogin(const QString &key, QAuthenticator *auth, const QString &notice, const QString &info);
    void offerSignIn(const QString &key, const QString &notice, const QString &info);
    // The password dialog, waiting for nobody; a login given is kept and the page loaded again.
    void askCredentials(const QString &key, const QString &info);

    DialogRow m_ownRow;
    // The logins answered with a kept one since the page last started loading.
    QSet<QString> m_loginsTried;
    // The logins whose sign-in notice is open.
    QSet<QString> m_signInOffered;
    // The script dialogs of this page and of the pages it opened.
    QSharedPointer<DialogRow> m_scriptRow;
    LogFlood m_console;
};

#endif // CVOWEBPAGE_H
