#include "modal.h"

#include "scopefollower.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <memory>

namespace browser {

namespace {

Modal::Answerer &answerer()
{
    static Modal::Answerer current;
    return current;
}

// On a scope: the questions over it waiting for their answers in a loop of their own.
constexpr char WaitingLoopsProperty[] = "vexto_waiting_dialog_loops";
// On a dialog that waits for nobody: modal as it may be, it runs no loop.
constexpr char WaitsForNobodyProperty[] = "vexto_waits_for_nobody";
// Counts the dialogs open over a scope: it is enabled again when the last one closes.
constexpr char OpenDialogsProperty[] = "vexto_open_modal_dialogs";

// Adds `change` to a count kept on `scope`; returns the new count.
int addToCount(QWidget *scope, const char *property, int change)
{
    const int count = scope->property(property).toInt() + change;
    scope->setProperty(property, count);
    return count;
}

void blockScope(QWidget *scope)
{
    addToCount(scope, OpenDialogsProperty, 1);
    scope->setEnabled(false);
}

void unblockScope(QWidget *scope)
{
    if (addToCount(scope, OpenDialogsProperty, -1) <= 0)
        scope->setEnabled(true);
}

bool isWithin(const QWidget *widget, const QWidget *scope)
{
    for (; widget; widget = widget->parentWidget()) {
        if (widget == scope)
            return true;
    }
    return false;
}

// Makes `dialog` modal to `scope` only: a scope that is the dialog's own window
// is blocked by window modality; one inside a larger window (a docked browser),
// or any while an offer popup is up, is disabled, since a window-modal dialog
// would block all of that window or take the keyboard. The
// scope opens again as soon as the dialog finishes or goes, even while a later
// dialog's loop still runs above this one.
void confine(QDialog *dialog, QWidget *scope)
{
    // A modal window takes the keyboard as it shows: not from a ringing offer.
    if (scope->isWindow() && isWithin(dialog->parentWidget(), scope) && !ScopeFollower::offerShown()) {
        dialog->setWindowModality(Qt::WindowModal);
        return;
    }
    dialog->setWindowModality(Qt::NonModal);
    blockScope(scope);
    auto released = std::make_shared<bool>(false);
    const QPointer<QWidget> blocked(scope);
    const auto release = [released, blocked] {
        if (*released)
            return;
        *released = true;
        if (blocked)
            unblockScope(blocked);
    };
    QObject::connect(dialog, &QDialog::finished, release);
    QObject::connect(dialog, &QObject::destroyed, release);
}

// Runs `dialog` confined to `scope`, shown only while its scope is. Past
// `holdMs` (when not 0) it ends unanswered and `*late` is set.
int execWithin(QDialog *dialog, QWidget *scope, int holdMs = 0, bool *late = nullptr)
{
    QPointer<QDialog> guard(dialog);
    confine(dialog, scope);
    QEventLoop loop;
    QObject::connect(dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    QObject::connect(dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
    const auto giveUp = [&] {
        if (late)
            *late = true;
        loop.quit();
    };
    QTimer hold;
    hold.setSingleShot(true);
    QObject::connect(&hold, &QTimer::timeout, &loop, giveUp);
    auto *follower = new ScopeFollower(dialog, scope);
    if (holdMs > 0) {
        hold.start(holdMs);
        // Out of the agent's sight it would only hold the page.
        QObject::connect(follower, &ScopeFollower::scopeHidden, &loop, giveUp);
    }
    follower->show();
    const QPointer<QWidget> counted(scope);
    addToCount(scope, WaitingLoopsProperty, 1);
    loop.exec(QEventLoop::DialogExec);
    if (counted)
        addToCount(counted, WaitingLoopsProperty, -1);
    return guard ? guard->result() : int(QDialog::Rejected);
}

// The notices open over one scope: a page that goes on telling cannot pile up windows.
constexpr int MaxNoticesPerScope = 3;
constexpr char NoticeName[] = "vexto_notice";

void closeOldestNotices(QWidget *parent, QWidget *scope)
{
    if (!parent)
        return;
    QList<QMessageBox *> open;
    for (QMessageBox *box : parent->findChildren<QMessageBox *>(NoticeName, Qt::FindDirectChildrenOnly)) {
        auto *follower = box->findChild<ScopeFollower *>(QString(), Qt::FindDirectChildrenOnly);
        if (follower && follower->scope() == scope)
            open << box;
    }
    while (open.size() >= MaxNoticesPerScope)
        open.takeFirst()->done(QMessageBox::Ok);
}

// Names the tab a notice concerns under its text; a page's title is plain text.
void tellSource(QMessageBox *box, const QString &source)
{
    box->setInformativeText(QCoreApplication::translate("browser::Modal", "From the tab \"%1\"").arg(source));
    for (QLabel *label : box->findChildren<QLabel *>()) {
        if (label->text() == box->informativeText())
            label->setTextFormat(Qt::PlainText);
    }
}

// A question left unanswered: its text stays as a notice, the dialog goes.
void leaveAsNotice(QDialog *dialog, const ModalRequest &request)
{
    delete dialog;
    ModalRequest told = request;
    if (!request.hiddenNote.isEmpty() && !request.scope->isVisible())
        told.lateNote = request.hiddenNote;
    Modal::unansweredNotice(told);
}

ModalRequest dialogRequest(QDialog *dialog, QWidget *scope)
{
    ModalRequest request;
    request.kind = ModalRequest::Dialog;
    request.scope = scope;
    request.parent = dialog->parentWidget();
    request.title = dialog->windowTitle();
    request.dialog = dialog;
    return request;
}

} // namespace

void Modal::setAnswerer(Answerer answerer)
{
    browser::answerer() = std::move(answerer);
}

QMessageBox::StandardButton Modal::question(const ModalRequest &request, bool *late)
{
    if (answerer())
        return QMessageBox::StandardButton(answerer()(request).result);
    if (!request.scope) {
        QMessageBox box(request.icon, request.title, request.text, request.buttons, request.parent);
        box.setDefaultButton(request.defaultButton);
        return QMessageBox::StandardButton(box.exec());
    }
    // On the heap: closing the window under it deletes it with the window.
    QPointer<QMessageBox> box =
        new QMessageBox(request.icon, request.title, request.text, request.buttons, request.parent);
    box->setDefaultButton(request.defaultButton);
    box->setTextFormat(Qt::PlainText);
    bool unanswered = false;
    execWithin(box, request.scope, request.holdMs, &unanswered);
    if (late)
        *late = unanswered;
    if (unanswered && box) {
        leaveAsNotice(box, request);
        return QMessageBox::NoButton;
    }
    // Closed with its window: no button was chosen.
    const QMessageBox::StandardButton answer = box ? box->standardButton(box->clickedButton()) : QMessageBox::NoButton;
    delete box;
    return answer;
}

int Modal::exec(QDialog *dialog, QWidget *scope)
{
    if (!answerer())
        return scope ? execWithin(dialog, scope) : dialog->exec();
    const ModalRequest request = dialogRequest(dialog, scope);
    if (answerer()(request).result == QDialog::Accepted)
        dialog->accept();
    else
        dialog->reject();
    return dialog->result();
}

void Modal::open(QDialog *dialog, QWidget *scope, std::function<void(int)> done)
{
    auto called = std::make_shared<bool>(false);
    // It holds nothing: pages' questions wait beside it, here and in every other browser.
    dialog->setProperty(WaitsForNobodyProperty, true);
    const auto finish = [called, done](int result) {
        if (*called)
            return;
        *called = true;
        done(result);
    };
    QObject::connect(dialog, &QDialog::finished, finish);
    QObject::connect(dialog, &QObject::destroyed, [finish] { finish(QDialog::Rejected); });
    if (!answerer()) {
        if (scope)
            confine(dialog, scope);
        else
            dialog->setWindowModality(Qt::ApplicationModal);
        (new ScopeFollower(dialog, scope))->show();
        return;
    }
    const ModalRequest request = dialogRequest(dialog, scope);
    QTimer::singleShot(0, dialog, [dialog, request] {
        if (answerer() && answerer()(request).result == QDialog::Accepted)
            dialog->accept();
        else
            dialog->reject();
    });
}

void Modal::askSaveFileName(QWidget *parent, const QString &caption, const QString &startPath, QWidget *scope,
                            std::function<void(const QString &)> done)
{
    if (answerer()) {
        ModalRequest request;
        request.kind = ModalRequest::SaveFileName;
        request.scope = scope;
        request.parent = parent;
        request.title = caption;
        request.value = startPath;
        QTimer::singleShot(0, [request, done] { done(answerer() ? answerer()(request).text : QString()); });
        return;
    }
    auto *dialog = new QFileDialog(parent, caption, startPath);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // A native dialog takes no modality of ours: it would block the whole program.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    const QPointer<QFileDialog> guard(dialog);
    open(dialog, scope, [guard, done](int result) {
        const QString chosen = result == QDialog::Accepted && guard ? guard->selectedFiles().value(0) : QString();
        if (guard)
            guard->deleteLater();
        done(chosen);
    });
}

QUrl Modal::openFileUrl(QWidget *parent, const QString &caption, const QString &filter)
{
    if (!answerer())
        return QFileDialog::getOpenFileUrl(parent, caption, QUrl::fromLocalFile(QDir::homePath()), filter);
    ModalRequest request;
    request.kind = ModalRequest::OpenFileUrl;
    request.parent = parent;
    request.title = caption;
    request.value = filter;
    return QUrl(answerer()(request).text);
}

QString Modal::text(QWidget *parent, const QString &title, const QString &label, const QString &initial, QWidget *scope)
{
    ModalRequest request;
    request.kind = ModalRequest::InputText;
    request.scope = scope;
    request.parent = parent;
    request.title = title;
    request.text = label;
    request.value = initial;
    return text(request);
}

QString Modal::text(const ModalRequest &request, bool *late)
{
    if (answerer()) {
        const ModalAnswer answer = answerer()(request);
        return answer.result == QDialog::Accepted ? answer.text : QString();
    }
    if (!request.scope) {
        bool ok = false;
        const QString typed =
            QInputDialog::getText(request.parent, request.title, request.text, QLineEdit::Normal, request.value, &ok);
        return ok ? typed : QString();
    }
    QPointer<QInputDialog> input = new QInputDialog(request.parent);
    input->setWindowTitle(request.title);
    input->setLabelText(request.text);
    input->setTextValue(request.value);
    bool unanswered = false;
    const bool accepted = execWithin(input, request.scope, request.holdMs, &unanswered) == QDialog::Accepted && input;
    if (late)
        *late = unanswered;
    if (unanswered && input) {
        leaveAsNotice(input, request);
        return QString();
    }
    const QString typed = accepted ? input->textValue() : QString();
    delete input;
    return accepted && typed.isNull() ? QStringLiteral("") : typed;
}

void Modal::notice(const ModalRequest &request, std::function<void(bool acted)> closed)
{
    if (answerer()) {
        ModalRequest shown = request;
        shown.kind = ModalRequest::Notice;
        const bool acted = answerer()(shown).result == QDialog::Accepted && !request.actionText.isEmpty();
        if (closed)
            QTimer::singleShot(0, [closed, acted] { closed(acted); });
        return;
    }
    closeOldestNotices(request.parent, request.scope);
    auto *box = new QMessageBox(request.icon, request.title, request.text, QMessageBox::Ok, request.parent);
    box->setObjectName(QLatin1String(NoticeName));
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal);
    if (!request.source.isEmpty())
        tellSource(box, request.source);
    if (request.owner)
        QObject::connect(request.owner, &QObject::destroyed, box, [box] { box->done(QMessageBox::Ok); });
    QPushButton *action = nullptr;
    if (!request.actionText.isEmpty()) {
        action = box->addButton(request.actionText, QMessageBox::AcceptRole);
        // With two buttons the box finds no escape of its own and would not close.
        box->setEscapeButton(QMessageBox::Ok);
    }
    QObject::connect(box, &QDialog::finished, box, [box, action, closed] {
        // Closed: no longer counted while it waits for its deletion.
        box->setObjectName(QString());
        box->deleteLater();
        if (closed)
            closed(action && box->clickedButton() == action);
    });
    (new ScopeFollower(box, request.scope))->show();
}

void Modal::unansweredNotice(const ModalRequest &request)
{
    ModalRequest shown = request;
    shown.text = request.text + QStringLiteral("\n\n") + request.lateNote;
    notice(shown);
}

bool Modal::isDialogOpen(const QWidget *scope)
{
    if (scope && scope->property(WaitingLoopsProperty).toInt() > 0)
        return true;
    // A dialog modal to the whole program runs a loop of its own, unless it waits for nobody.
    const QWidget *modal = QApplication::activeModalWidget();
    return modal && modal->windowModality() == Qt::ApplicationModal && !modal->property(WaitsForNobodyProperty).toBool();
}

} // namespace browser
