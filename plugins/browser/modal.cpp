#include "modal.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>

namespace browser {

namespace {

Modal::Answerer &answerer()
{
    static Modal::Answerer current;
    return current;
}

} // namespace

void Modal::setAnswerer(Answerer answerer)
{
    browser::answerer() = std::move(answerer);
}

QMessageBox::StandardButton Modal::question(const ModalRequest &request)
{
    if (answerer())
        return QMessageBox::StandardButton(answerer()(request).result);
    QMessageBox box(request.icon, request.title, request.text, request.buttons, request.parent);
    box.setDefaultButton(request.defaultButton);
    return QMessageBox::StandardButton(box.exec());
}

int Modal::exec(QDialog *dialog)
{
    if (!answerer())
        return dialog->exec();
    ModalRequest request;
    request.kind = ModalRequest::Dialog;
    request.parent = dialog->parentWidget();
    request.title = dialog->windowTitle();
    request.dialog = dialog;
    if (answerer()(request).result == QDialog::Accepted)
        dialog->accept();
    else
        dialog->reject();
    return dialog->result();
}

QString Modal::saveFileName(QWidget *parent, const QString &caption, const QString &startPath)
{
    if (!answerer())
        return QFileDialog::getSaveFileName(parent, caption, startPath);
    ModalRequest request;
    request.kind = ModalRequest::SaveFileName;
    request.parent = parent;
    request.title = caption;
    request.value = startPath;
    return answerer()(request).text;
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

QString Modal::text(QWidget *parent, const QString &title, const QString &label, const QString &initial)
{
    if (!answerer()) {
        bool ok = false;
        const QString typed = QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &ok);
        return ok ? typed : QString();
    }
    ModalRequest request;
    request.kind = ModalRequest::InputText;
    request.parent = parent;
    request.title = title;
    request.text = label;
    request.value = initial;
    const ModalAnswer answer = answerer()(request);
    return answer.result == QDialog::Accepted ? answer.text : QString();
}

} // namespace browser
