#include "cvowebpage.h"

#include "modal.h"
#include "ui_certificateerrordialog.h"
#include "ui_passworddialog.h"

#include <QAuthenticator>
#include <QStyle>
#include <QWebEngineCertificateError>
#include <QWebEngineView>

namespace {

// Enough to tell a realm by; the address keeps its scheme, host and path.
constexpr int MaxRealmShown = 120;
constexpr int MaxUrlShown = 400;

void withoutHelpButton(QDialog *dialog)
{
    dialog->setModal(true);
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

// The forms' designer sizes clip longer texts: the dialog grows until all of it shows.
void fitToText(QDialog *dialog)
{
    const int width = qMax(dialog->width(), dialog->sizeHint().width());
    dialog->resize(width, qMax(dialog->height(), dialog->heightForWidth(width)));
}

// A label wraps only between words: a server's long realm or address without a break
// would widen the dialog past the screen and push the rest of the text out of view.
// Long runs get break opportunities (zero-width spaces); a text past `maxLength` is cut.
QString wrappable(const QString &text, int maxLength)
{
    constexpr int LongestRun = 32;
    const QString shown = text.length() > maxLength ? text.left(maxLength) + QChar(0x2026) : text;
    QString result;
    int run = 0;
    for (const QChar c : shown) {
        result += c;
        run = c.isSpace() ? 0 : run + 1;
        if (run == LongestRun) {
            result += QChar(0x200B);
            run = 0;
        }
    }
    return result;
}

} // namespace

CVoWebPage::CVoWebPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
    connect(this, &QWebEnginePage::authenticationRequired, this, &CVoWebPage::handleAuthenticationRequired);
    connect(this, &QWebEnginePage::featurePermissionRequested, this, &CVoWebPage::handleFeaturePermissionRequested);
    connect(this, &QWebEnginePage::proxyAuthenticationRequired, this, &CVoWebPage::handleProxyAuthenticationRequired);
    connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
            &CVoWebPage::handleRegisterProtocolHandlerRequested);
    connect(this, &QWebEnginePage::selectClientCertificate, this, &CVoWebPage::handleSelectClientCertificate);
}

QWidget *CVoWebPage::dialogParent() const
{
    return view() ? view()->window() : nullptr;
}

bool CVoWebPage::certificateError(const QWebEngineCertificateError &error)
{
    if (!error.isOverridable()) {
        browser::ModalRequest request;
        request.parent = dialogParent();
        request.icon = QMessageBox::Critical;
        request.title = tr("Certificate Error");
        request.text = error.errorDescription();
        request.buttons = QMessageBox::Ok;
        browser::Modal::question(request);
        return false;
    }
    QDialog dialog(dialogParent());
    withoutHelpButton(&dialog);
    Ui::CertificateErrorDialog form;
    form.setupUi(&dialog);
    form.m_iconLabel->setPixmap(dialog.style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    form.m_errorLabel->setText(error.errorDescription());
    dialog.setWindowTitle(tr("Certificate Error"));
    fitToText(&dialog);
    return browser::Modal::exec(&dialog) == QDialog::Accepted;
}

void CVoWebPage::askCredentials(const QString &info, QAuthenticator *auth)
{
    QDialog dialog(dialogParent());
    withoutHelpButton(&dialog);
    Ui::PasswordDialog form;
    form.setupUi(&dialog);
    form.m_iconLabel->setPixmap(dialog.style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    // The pieces from the server are escaped, so the label shows them as plain text.
    form.m_infoLabel->setTextFormat(Qt::RichText);
    form.m_infoLabel->setText(info);
    fitToText(&dialog);
    if (browser::Modal::exec(&dialog) == QDialog::Accepted) {
        auth->setUser(form.m_userNameLineEdit->text());
        auth->setPassword(form.m_passwordLineEdit->text());
        return;
    }
    // An empty authenticator cancels the request.
    *auth = QAuthenticator();
}

void CVoWebPage::handleAuthenticationRequired(const QUrl &requestUrl, QAuthenticator *auth)
{
    askCredentials(tr("Enter username and password for \"%1\" at %2")
                       .arg(wrappable(auth->realm(), MaxRealmShown).toHtmlEscaped(),
                            wrappable(requestUrl.toString(), MaxUrlShown).toHtmlEscaped()),
                   auth);
}

void CVoWebPage::handleProxyAuthenticationRequired(const QUrl &requestUrl, QAuthenticator *auth,
                                                   const QString &proxyHost)
{
    Q_UNUSED(requestUrl)
    askCredentials(tr("Connect to proxy \"%1\" using:").arg(wrappable(proxyHost, MaxUrlShown).toHtmlEscaped()), auth);
}

bool CVoWebPage::askYesNo(const QString &question)
{
    browser::ModalRequest request;
    request.parent = dialogParent();
    request.icon = QMessageBox::Question;
    request.title = tr("Permission Request");
    request.text = question;
    request.buttons = QMessageBox::Yes | QMessageBox::No;
    return browser::Modal::question(request) == QMessageBox::Yes;
}

void CVoWebPage::handleFeaturePermissionRequested(const QUrl &securityOrigin, QWebEnginePage::Feature feature)
{
    QString question;
    switch (feature) {
    case Geolocation:
        question = tr("Allow %1 to access your location information?");
        break;
    case MediaAudioCapture:
        question = tr("Allow %1 to access your microphone?");
        break;
    case MediaVideoCapture:
        question = tr("Allow %1 to access your webcam?");
        break;
    case MediaAudioVideoCapture:
        question = tr("Allow %1 to access your microphone and webcam?");
        break;
    case MouseLock:
        question = tr("Allow %1 to lock your mouse cursor?");
        break;
    case DesktopVideoCapture:
        question = tr("Allow %1 to capture video of your desktop?");
        break;
    case DesktopAudioVideoCapture:
        question = tr("Allow %1 to capture audio and video of your desktop?");
        break;
    default:
        // Notifications and anything newer are refused without asking.
        setFeaturePermission(securityOrigin, feature, PermissionDeniedByUser);
        return;
    }
    const bool granted = askYesNo(question.arg(securityOrigin.host()));
    setFeaturePermission(securityOrigin, feature, granted ? PermissionGrantedByUser : PermissionDeniedByUser);
}

void CVoWebPage::handleRegisterProtocolHandlerRequested(QWebEngineRegisterProtocolHandlerRequest request)
{
    if (askYesNo(tr("Allow %1 to open all %2 links?").arg(request.origin().host(), request.scheme())))
        request.accept();
    else
        request.reject();
}

void CVoWebPage::handleSelectClientCertificate(QWebEngineClientCertificateSelection clientCertSelection)
{
    // An empty offer has no first certificate to pick.
    if (clientCertSelection.certificates().isEmpty()) {
        clientCertSelection.selectNone();
        return;
    }
    clientCertSelection.select(clientCertSelection.certificates().first());
}
