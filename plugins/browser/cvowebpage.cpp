/*
 * Answers a page's requests that need the agent: certificate errors, site and proxy logins, script
 * alerts, confirms and prompts, feature permissions, protocol handlers and client certificates.
 * Questions go through browser::Modal and are allowed or refused by two rows. dialogRow is the
 * browser window's row when the view sits in one, otherwise the page's own. m_scriptRow is shared
 * with the pages this page opens. Requests the engine can wait for are deferred or answered from a
 * zero-delay timer, so dialogs run after the engine's callback returns. Logins kept in
 * SessionLogins are filled once per load before the agent is offered a sign-in.
 */
#include "cvowebpage.h"

#include "browserwords.h"
#include "cvobrowserwindow.h"
#include "logtag.h"
#include "sessionlogins.h"
#include "ui_certificateerrordialog.h"
#include "ui_passworddialog.h"

#include <QAuthenticator>
#include <QLineEdit>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEngineView>

namespace {

// Enough to tell a realm by; the address keeps its scheme, host and path.
constexpr int MaxRealmShown = 120;
// Used for request addresses and proxy host names.
constexpr int MaxUrlShown = 400;

void withoutHelpButton(QDialog *dialog)
{
    // Clears only the title bar's context-help button, keeping the other flags.
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

// A page's text, short enough to lay out at once.
QString clipped(const QString &text)
{
    // Longer texts keep their first MaxDialogTextChars characters and get a marker saying they
    // were cut.
    if (text.size() <= CVoWebPage::MaxDialogTextChars)
        return text;
    return text.left(CVoWebPage::MaxDialogTextChars) + QStringLiteral(" [...]");
}

// The forms' designer sizes clip longer texts: the dialog grows until all of it shows.
void fitToText(QDialog *dialog)
{
    // The width is the larger of the current and the hinted width. The height is what the layout
    // needs at that width, and never less than the current height.
    const int width = qMax(dialog->width(), dialog->sizeHint().width());
    dialog->resize(width, qMax(dialog->height(), dialog->heightForWidth(width)));
}

// A label wraps only between words: a server's long realm or address without a break
// would widen the dialog past the screen and push the rest of the text out of view.
// Long runs get break opportunities (zero-width spaces); a text past `maxLength` is cut.
QString wrappable(const QString &text, int maxLength)
{
    // Example: a 70-character word with no space gets a zero-width space after characters 32 and
    // 64; any space resets the count. The cut and ellipsis come before any breaks, so breaks can
    // make the result longer than maxLength.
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
    , m_scriptRow(QSharedPointer<DialogRow>::create())
    , m_console(ConsoleLinesPerSecond, ConsoleCharsPerSecond, 1000)
{
    // When a flood is over, one warning gives the number of lines that were not logged.
    connect(&m_console, &LogFlood::floodEnded, this, [](int dropped) {
        qWarning("A page wrote more console lines than its share: %d of them not logged", dropped);
    });
    connect(this, &QWebEnginePage::authenticationRequired, this, &CVoWebPage::handleAuthenticationRequired);
    connect(this, &QWebEnginePage::featurePermissionRequested, this, &CVoWebPage::handleFeaturePermissionRequested);
    connect(this, &QWebEnginePage::proxyAuthenticationRequired, this, &CVoWebPage::handleProxyAuthenticationRequired);
    connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
            &CVoWebPage::handleRegisterProtocolHandlerRequested);
    connect(this, &QWebEnginePage::selectClientCertificate, this, &CVoWebPage::handleSelectClientCertificate);
    // Each new load lets every kept login be filled once again (see answerLogin).
    connect(this, &QWebEnginePage::loadStarted, this, [this] { m_loginsTried.clear(); });
}

// Any page, or any frame in it, can write to the console as fast as it likes:
// only the automation's lines are logged, bounded per page, each cut short.
void CVoWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                          int lineNumber, const QString &sourceID)
{
    // Lines without the automation's prefix never reach the base class.
    if (!message.startsWith(QLatin1String(browser::RpaConsolePrefix)))
        return;
    const QString line = LogTag::clipped(message, MaxConsoleLineChars);
    if (m_console.admit(line.size()))
        QWebEnginePage::javaScriptConsoleMessage(level, line, lineNumber, sourceID);
}

QWidget *CVoWebPage::dialogParent() const
{
    // Null when the page has no view.
    return view() ? view()->window() : nullptr;
}

QWidget *CVoWebPage::dialogScope() const
{
    // Walks up from the view to the nearest browser window. A page whose view is not in one is
    // scoped to the view itself, or to null with no view.
    for (QWidget *widget = view(); widget; widget = widget->parentWidget()) {
        if (qobject_cast<CVoBrowserWindow *>(widget))
            return widget;
    }
    return view();
}

void CVoWebPage::shareScriptDialogsWith(CVoWebPage *opened) const
{
    // The opened page drops its own script row for this page's, so both draw on one row of script
    // dialogs.
    opened->m_scriptRow = m_scriptRow;
}

DialogRow *CVoWebPage::dialogRow()
{
    auto *window = qobject_cast<CVoBrowserWindow *>(dialogScope());
    return window ? window->dialogRow() : &m_ownRow;
}

bool CVoWebPage::mayAsk()
{
    return dialogRow()->mayAsk(url());
}

void CVoWebPage::asked()
{
    dialogRow()->asked();
}

bool CVoWebPage::certificateError(const QWebEngineCertificateError &error)
{
    // A refused row rejects the certificate with no dialog.
    if (!mayAsk())
        return false;
    if (!error.isOverridable()) {
        // Nothing to decide: told without holding the engine.
        browser::Modal::notice(scriptRequest(QMessageBox::Critical, tr("Certificate Error"), error.errorDescription()));
        asked();
        return false;
    }
    // A copy is deferred and captured by value, so the timer's handler can accept or reject it
    // after this function has returned false.
    QWebEngineCertificateError deferred = error;
    deferred.defer();
    // Asked after the engine's task returns: the other pages run while the agent decides.
    QTimer::singleShot(0, this, [this, deferred]() mutable {
        if (askCertificate(deferred.errorDescription()))
            deferred.ignoreCertificateError();
        else
            deferred.rejectCertificate();
    });
    return false;
}

bool CVoWebPage::askCertificate(const QString &description)
{
    // The dialog runs nested, and the page may be deleted meanwhile; a deleted page counts as a
    // refusal and is not recorded as asked.
    QPointer<CVoWebPage> self(this);
    // On the heap: a window closed meanwhile takes it along.
    QPointer<QDialog> dialog = new QDialog(dialogParent());
    withoutHelpButton(dialog);
    Ui::CertificateErrorDialog form;
    form.setupUi(dialog);
    form.m_iconLabel->setPixmap(dialog->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    form.m_errorLabel->setText(description);
    dialog->setWindowTitle(tr("Certificate Error"));
    fitToText(dialog);
    const bool accepted = browser::Modal::exec(dialog, dialogScope()) == QDialog::Accepted;
    // If the window was closed during exec, the QPointer is null and the delete does nothing.
    delete dialog;
    if (self)
        asked();
    return accepted && self;
}

void CVoWebPage::answerLogin(const QString &key, QAuthenticator *auth, const QString &notice, const QString &info)
{
    SessionLogins *logins = SessionLogins::of(profile());
    // The key is site plus realm, or proxy host plus realm. The first request for a key within a
    // load is filled from SessionLogins when a login is kept. A second request for that key in the
    // same load finds the key tried, so the login is forgotten and the agent is offered a sign-in.
    if (!m_loginsTried.contains(key) && logins->fill(key, auth)) {
        m_loginsTried.insert(key);
        return;
    }
    // Asked again within the load that used it: the kept login was refused.
    if (m_loginsTried.remove(key))
        logins->forget(key);
    // An empty authenticator cancels the request: the page shows the site's refusal.
    *auth = QAuthenticator();
    offerSignIn(key, notice, info);
}

void CVoWebPage::offerSignIn(const QString &key, const QString &notice, const QString &info)
{
    // Only one offer per key at a time. The key is freed when the notice is answered, so a later
    // failure can offer again.
    if (m_signInOffered.contains(key) || !mayAsk())
        return;
    m_signInOffered.insert(key);
    browser::ModalRequest request = scriptRequest(QMessageBox::Information, tr("Authentication Required"), notice);
    request.actionText = tr("Sign In");
    const QPointer<CVoWebPage> self(this);
    // The notice returns at once; the answer comes later through the callback, which checks that
    // the page still exists.
    browser::Modal::notice(request, [self, key, info](bool signIn) {
        if (!self)
            return;
        self->m_signInOffered.remove(key);
        if (signIn)
            self->askCredentials(key, info);
    });
    asked();
}

void CVoWebPage::askCredentials(const QString &key, const QString &info)
{
    auto *dialog = new QDialog(dialogParent());
    withoutHelpButton(dialog);
    Ui::PasswordDialog form;
    form.setupUi(dialog);
    form.m_iconLabel->setPixmap(dialog->style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    // The pieces from the server are escaped, so the label shows them as plain text.
    form.m_infoLabel->setTextFormat(Qt::RichText);
    form.m_infoLabel->setText(info);
    fitToText(dialog);
    const QPointer<CVoWebPage> self(this);
    const QPointer<QDialog> guard(dialog);
    const QPointer<QLineEdit> user(form.m_userNameLineEdit);
    const QPointer<QLineEdit> password(form.m_passwordLineEdit);
    // open returns at once. On OK the login is kept under `key` and the page reloaded, and the
    // reload's request is then filled by answerLogin. The QPointers cover the page, dialog or
    // fields going away first, and the dialog is deleted in every case where it still exists.
    browser::Modal::open(dialog, dialogScope(), [self, guard, user, password, key](int result) {
        if (guard)
            guard->deleteLater();
        if (!self || result != QDialog::Accepted || !user || !password)
            return;
        SessionLogins::of(self->profile())->keep(key, user->text(), password->text());
        self->triggerAction(Reload);
    });
}

void CVoWebPage::handleAuthenticationRequired(const QUrl &requestUrl, QAuthenticator *auth)
{
    const QString realm = wrappable(auth->realm(), MaxRealmShown);
    const QString address = wrappable(requestUrl.toString(), MaxUrlShown);
    const QUrl site =
        requestUrl.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // The notice takes the wrapped texts as they are; only the info, shown as rich text, is
    // HTML-escaped.
    answerLogin(site.toString() + QLatin1Char('\n') + auth->realm(), auth,
                tr("The page was shown without signing in to \"%1\" at %2. Sign in to load it again with your "
                   "username and password.")
                    .arg(realm, address),
                tr("Enter username and password for \"%1\" at %2").arg(realm.toHtmlEscaped(), address.toHtmlEscaped()));
}

void CVoWebPage::handleProxyAuthenticationRequired(const QUrl &requestUrl, QAuthenticator *auth,
                                                   const QString &proxyHost)
{
    Q_UNUSED(requestUrl)
    const QString proxy = wrappable(proxyHost, MaxUrlShown);
    // The "proxy:" prefix keeps proxy keys apart from site keys, which always start with a scheme.
    answerLogin(QStringLiteral("proxy:") + proxyHost + QLatin1Char('\n') + auth->realm(), auth,
                tr("The page was shown without signing in to the proxy \"%1\". Sign in to load it again with your "
                   "username and password.")
                    .arg(proxy),
                tr("Connect to proxy \"%1\" using:").arg(proxy.toHtmlEscaped()));
}

browser::ModalRequest CVoWebPage::scriptRequest(QMessageBox::Icon icon, const QString &title, const QString &msg) const
{
    browser::ModalRequest request;
    request.parent = dialogParent();
    request.scope = dialogScope();
    request.icon = icon;
    request.title = title;
    request.text = clipped(msg);
    request.source = tabName();
    // The owner field takes a non-const page, so const is cast away here.
    request.owner = const_cast<CVoWebPage *>(this);
    return request;
}

QString CVoWebPage::tabName() const
{
    // An untitled page is named by its address without user info; either way the name is cut to
    // MaxTabNameChars.
    const QString shown = title().isEmpty() ? url().toDisplayString(QUrl::RemoveUserInfo) : title();
    return shown.left(MaxTabNameChars);
}

browser::ModalRequest CVoWebPage::heldRequest(QMessageBox::Icon icon, const QString &title, const QString &msg) const
{
    browser::ModalRequest request = scriptRequest(icon, title, msg);
    request.holdMs = ScriptDialogHoldMs;
    request.lateNote = tr("No answer within %1 s: the page was answered Cancel.").arg(ScriptDialogHoldMs / 1000);
    request.hiddenNote = tr("Its browser was hidden before it was answered: the page was answered Cancel.");
    return request;
}

QString CVoWebPage::whyNotWait() const
{
    const QWidget *scope = dialogScope();
    // The reasons are checked in order, and the first one that holds is given; an empty result
    // means the page may wait for an answer.
    if (!scope || !scope->isVisible())
        return tr("Asked while its browser was hidden: the page was answered Cancel.");
    // Its wait would run inside the other question's, or the other's inside its own.
    if (browser::Modal::isDialogOpen(scope))
        return tr("Asked while another dialog was open: the page was answered Cancel.");
    if (!m_scriptRow->mayWait())
        return tr("Asked again within a minute of a question left unanswered: the page was answered Cancel.");
    return QString();
}

bool CVoWebPage::answeredAtOnce(const browser::ModalRequest &request)
{
    const QString reason = whyNotWait();
    if (reason.isEmpty())
        return false;
    // The reason takes the place of the late note, and the question counts on the script row.
    browser::ModalRequest told = request;
    told.lateNote = reason;
    browser::Modal::unansweredNotice(told);
    m_scriptRow->asked();
    return true;
}

void CVoWebPage::scriptAsked(bool unanswered)
{
    m_scriptRow->asked();
    if (unanswered)
        m_scriptRow->leftUnanswered();
}

QMessageBox::StandardButton CVoWebPage::askScript(const browser::ModalRequest &request)
{
    // A refusal gives NoButton, which askYesNo reads as no.
    if (!mayAsk())
        return QMessageBox::NoButton;
    QPointer<CVoWebPage> self(this);
    const QMessageBox::StandardButton answer = browser::Modal::question(request);
    if (!self)
        return QMessageBox::NoButton;
    asked();
    return answer;
}

QMessageBox::StandardButton CVoWebPage::askScript(QMessageBox::Icon icon, const QString &title, const QString &msg,
                                                  QMessageBox::StandardButtons buttons)
{
    browser::ModalRequest request = scriptRequest(icon, title, msg);
    request.buttons = buttons;
    return askScript(request);
}

bool CVoWebPage::askYesNo(const QString &question)
{
    return askScript(QMessageBox::Question, tr("Permission Request"), question, QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes;
}

void CVoWebPage::javaScriptAlert(const QUrl &securityOrigin, const QString &msg)
{
    // Alerts ask only m_scriptRow, not the window's dialog row.
    if (!m_scriptRow->mayAsk(url()))
        return;
    // Nothing to answer: the engine goes on at once.
    browser::Modal::notice(
        scriptRequest(QMessageBox::Information, tr("Javascript Alert - %1").arg(securityOrigin.toString()), msg));
    m_scriptRow->asked();
}

bool CVoWebPage::javaScriptConfirm(const QUrl &securityOrigin, const QString &msg)
{
    if (!m_scriptRow->mayAsk(url()))
        return false;
    browser::ModalRequest request =
        heldRequest(QMessageBox::Information, tr("Javascript Confirm - %1").arg(securityOrigin.toString()), msg);
    request.buttons = QMessageBox::Ok | QMessageBox::Cancel;
    // Cancel is answered without waiting.
    if (answeredAtOnce(request))
        return false;
    QPointer<CVoWebPage> self(this);
    bool late = false;
    // `late` reports a question left unanswered, which scriptAsked records against the shared
    // script row.
    const QMessageBox::StandardButton answer = browser::Modal::question(request, &late);
    if (!self)
        return false;
    scriptAsked(late);
    return answer == QMessageBox::Ok;
}

bool CVoWebPage::javaScriptPrompt(const QUrl &securityOrigin, const QString &msg, const QString &defaultValue,
                                  QString *result)
{
    if (!m_scriptRow->mayAsk(url()))
        return false;
    browser::ModalRequest request =
        heldRequest(QMessageBox::Question, tr("Javascript Prompt - %1").arg(securityOrigin.toString()), msg);
    request.kind = browser::ModalRequest::InputText;
    request.value = clipped(defaultValue);
    if (answeredAtOnce(request))
        return false;
    QPointer<CVoWebPage> self(this);
    bool late = false;
    const QString typed = browser::Modal::text(request, &late);
    if (!self)
        return false;
    scriptAsked(late);
    // A null string means no answer; an empty but non-null one is returned as the page's value.
    if (typed.isNull())
        return false;
    *result = typed;
    return true;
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
    // Asked after the engine's task returns: the other pages run while the agent decides.
    QTimer::singleShot(0, this, [this, securityOrigin, feature, question] {
        QPointer<CVoWebPage> self(this);
        const bool granted = askYesNo(question.arg(securityOrigin.host()));
        if (!self)
            return;
        setFeaturePermission(securityOrigin, feature, granted ? PermissionGrantedByUser : PermissionDeniedByUser);
    });
}

void CVoWebPage::handleRegisterProtocolHandlerRequested(QWebEngineRegisterProtocolHandlerRequest request)
{
    // As a permission: answered later, outside the engine's task.
    QTimer::singleShot(0, this, [this, request]() mutable {
        if (askYesNo(tr("Allow %1 to open all %2 links?").arg(request.origin().host(), request.scheme())))
            request.accept();
        else
            request.reject();
    });
}

void CVoWebPage::handleSelectClientCertificate(QWebEngineClientCertificateSelection clientCertSelection)
{
    // An empty offer has no first certificate to pick.
    if (clientCertSelection.certificates().isEmpty()) {
        clientCertSelection.selectNone();
        return;
    }
    // When certificates are offered, the first is chosen without asking the agent.
    clientCertSelection.select(clientCertSelection.certificates().first());
}
