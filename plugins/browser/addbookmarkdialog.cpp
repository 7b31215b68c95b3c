/*
 * Collects a bookmark's folder, name and address. The text given to the constructor only prefills
 * the address field, and accept passes the three fields' current text out through a signal.
 */
#include "addbookmarkdialog.h"

#include "ui_addbookmarkdialog.h"

addBookmarkDialog::addBookmarkDialog(const QString &url, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::addBookmarkDialog)
{
    ui->setupUi(this);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &addBookmarkDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    ui->bookmarkUrl->setText(url);
    // Either outcome schedules deletion, so whoever opens the dialog never has to free it.
    connect(this, &QDialog::accepted, this, &QObject::deleteLater);
    connect(this, &QDialog::rejected, this, &QObject::deleteLater);
}

addBookmarkDialog::~addBookmarkDialog()
{
    delete ui;
}

void addBookmarkDialog::accept()
{
    emit addBookMark(ui->bookmarkLocation->text(), ui->bookmarkName->text(), ui->bookmarkUrl->text());
    // Ends the run as a close would: rejected, which deletes the dialog.
    reject();
}
