#ifndef CVOWEBPAGE_H
#define CVOWEBPAGE_H

#include <QElapsedTimer>
#include <QMessageBox>
#include <QWebEngineClientCertificateSelection>
#include <QWebEnginePage>
#include <QWebEngineRegisterProtocolHandlerRequest>

class QAuthenticator;

// The page of every browser tab: asks the agent about certificate errors,
// logins, permissions, protocol handlers and the page's script dialogs. Its
// dialogs are modal to its own browser window only, so the offer popup, the
// main window and the other windows stay usable; a page that asks again and
// again is answered without asking after a few dialogs in a row.
class CVoWebPage : public QWebEnginePage
{
    Q_OBJECT
public:
    // Dialogs closer together than `DialogRowGapMs` are in a row; past
    // `MaxDialogsInARow` the rest of the row is answered No, Cancel or empty.
    static constexpr int MaxDialogsInARow = 3;
    static constexpr int DialogRowGapMs = 10000;
    // A script's message is shown up to this many characters.
    static constexpr int MaxDialogTextChars = 4096;

    CVoWebPage(QWebEngineProfile *profile, QObject *parent = nullptr);

protected:
    bool certificateError(const QWebEngineCertificateError &error) override;
    void javaScriptAlert(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptPrompt(const QUrl &securityOrigin, const QString &msg, const QString &defaultValue,
                          QString *result) override;

private slots:
    void handleAuthenticationRequired(const QUrl &requestUrl, QAuthenticator *auth);
    void handleFeaturePermissionRequested(const QUrl &securityOrigin, QWebEnginePage::Feature feature);
    void handleProxyAuthenticationRequired(const QUrl &requestUrl, QAuthenticator *auth, const QString &proxyHost);
    void handleRegisterProtocolHandlerRequested(QWebEngineRegisterProtocolHandlerRequest request);
    void handleSelectClientCertificate(QWebEngineClientCertificateSelection clientCertSelection);

private:
    QWidget *dialogParent() const;
    // The browser window the page's dialogs are modal to.
    QWidget *dialogScope() const;
    // False when the page has asked too often in a row: answer without asking.
    bool mayAsk();
    // A dialog of this page has closed; the row goes on from now.
    void asked();
    QMessageBox::StandardButton askScript(QMessageBox::Icon icon, const QString &title, const QString &msg,
                                          QMessageBox::StandardButtons buttons);
    bool askYesNo(const QString &question);
    void askCredentials(const QString &info, QAuthenticator *auth);

    int m_dialogsInARow = 0;
    QElapsedTimer m_sinceLastDialog;
};

#endif // CVOWEBPAGE_H
