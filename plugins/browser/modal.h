#ifndef MODAL_H
#define MODAL_H

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QDialog;
class QWidget;

namespace browser {

// What the browser is about to ask the agent modally.
struct ModalRequest {
    enum Kind { Question, Dialog, SaveFileName, OpenFileUrl, InputText, Notice };
    Kind kind = Question;
    QWidget *parent = nullptr;
    QString title;
    // The question, or the input field's label.
    QString text;
    // The prefilled input, or the file dialog's start path or filter.
    QString value;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    // For Dialog: the dialog itself, so an answer can fill in its fields.
    QDialog *dialog = nullptr;
    // The part of the program the dialog is modal to (a browser window): it is
    // disabled while the dialog is open and every other window stays usable.
    // Null: the whole application.
    QWidget *scope = nullptr;
    // For a question or an input within a scope: how long it waits for the
    // agent (0: as long as it takes), and no longer than its scope is shown.
    // Then it is answered as cancelled and its text stays shown as a notice,
    // with `lateNote` under it, or `hiddenNote` when its scope was hidden first.
    int holdMs = 0;
    QString lateNote;
    QString hiddenNote;
    // For a notice: a button besides OK that acts on it (e.g. "Sign In").
    QString actionText;
    // For a notice about a page: the page's tab, named under the text, and the page,
    // whose end (its tab closed) closes the notice.
    QString source;
    QPointer<QObject> owner;
};

// A question's StandardButton or a dialog's QDialog::DialogCode in `result`;
// the typed text or chosen file in `text` (empty: cancelled).
struct ModalAnswer {
    int result = 0;
    QString text;
};

// Every modal dialog of the browser goes through here, so a test answers it
// instead of an agent without a nested event loop stalling the test.
class Modal
{
public:
    // `*late` (when given) tells a question that was not answered within `holdMs`,
    // or whose scope was hidden meanwhile.
    static QMessageBox::StandardButton question(const ModalRequest &request, bool *late = nullptr);
    // Runs the dialog, modal to `scope` (see ModalRequest) or to the whole
    // application; an answer ends it through accept() or reject(). A dialog
    // deleted while open (its window closed) counts as rejected.
    static int exec(QDialog *dialog, QWidget *scope = nullptr);
    // Shows the dialog modal to `scope` (see ModalRequest) and returns at once: nothing
    // waits for the agent. `done` gets its QDialog::DialogCode when it finishes (Rejected
    // when it is deleted while open); an answer comes after the current task.
    static void open(QDialog *dialog, QWidget *scope, std::function<void(int)> done);
    // Asks where to save without waiting, modal to `scope` (see ModalRequest); `done` gets
    // the chosen file, or an empty string when cancelled.
    static void askSaveFileName(QWidget *parent, const QString &caption, const QString &startPath, QWidget *scope,
                                std::function<void(const QString &)> done);
    static QUrl openFileUrl(QWidget *parent, const QString &caption, const QString &filter);
    // The text typed, or a null string when cancelled.
    static QString text(QWidget *parent, const QString &title, const QString &label, const QString &initial,
                        QWidget *scope = nullptr);
    // The same, from a request whose text is the label and value the prefilled input;
    // `*late` as for question().
    static QString text(const ModalRequest &request, bool *late = nullptr);
    // Shows a message with an OK button and returns at once; within a scope it is
    // shown only while the scope is. With `request.actionText` it has a second button;
    // `closed` learns whether that one closed it (the answer of a test's answerer:
    // Accepted), after the current task.
    static void notice(const ModalRequest &request, std::function<void(bool acted)> closed = {});
    // A question answered without the agent: its text stays shown as a notice, with
    // `lateNote` under it.
    static void unansweredNotice(const ModalRequest &request);
    // True while a question over `scope` waits for its answer in a loop of its own (shown
    // or hidden with its scope), or a dialog modal to the whole program does; a dialog
    // that waits for nobody (`open`, `askSaveFileName`) holds nothing and counts nowhere.
    static bool isDialogOpen(const QWidget *scope);

    using Answerer = std::function<ModalAnswer(const ModalRequest &)>;
    // Replaces the dialogs, for tests; an empty function restores them.
    static void setAnswerer(Answerer answerer);
};

} // namespace browser

#endif // MODAL_H
