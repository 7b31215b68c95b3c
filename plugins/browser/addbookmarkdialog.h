#ifndef ADDBOOKMARKDIALOG_H
#define ADDBOOKMARKDIALOG_H

#include <QDialog>

namespace Ui {
class addBookmarkDialog;
}

// Asks for a new bookmark's name, address and folder; deletes itself however
// it ends.
class addBookmarkDialog : public QDialog
{
    Q_OBJECT
public:
    addBookmarkDialog(const QString &url, QWidget *parent = nullptr);
    ~addBookmarkDialog() override;

signals:
    void addBookMark(QString folderStruct, QString name, QString url);

public slots:
    void accept() override;

private:
    Ui::addBookmarkDialog *ui;
};

#endif // ADDBOOKMARKDIALOG_H
