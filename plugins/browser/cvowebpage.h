#ifndef CVOWEBPAGE_H
#define CVOWEBPAGE_H

#include <QWebEnginePage>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineClientCertificateSelection>

class QAuthenticator;

// The page of every browser tab: asks the agent about certificate errors,
// logins, permissions and protocol handlers.
class CVoWebPage : public QWebEnginePage
{
    Q_OBJECT
public:
    CVoWebPage(QWebEngineProfile *profile, QObject *parent = nullptr);

protected:
    bool certificateError(const QWebEngineCertificateError &error) override;

private slots:
    void handleAuthenticationRequired(const QUrl &requestUrl, QAuthenticator *auth);
    void handleFeaturePermissionRequested(const QUrl &securityOrigin, QWebEnginePage::Feature feature);
    void handleProxyAuthenticationRequired(const QUrl &requestUrl, QAuthenticator *auth, const QString &proxyHost);
    void handleRegisterProtocolHandlerRequested(QWebEngineRegisterProtocolHandlerRequest request);
    void handleSelectClientCertificate(QWebEngineClientCertificateSelection clientCertSelection);

private:
    QWidget *dialogParent() const;
    bool askYesNo(const QString &question);
    void askCredentials(const QString &info, QAuthenticator *auth);
};

#endif // CVOWEBPAGE_H
