#ifndef QUALITYDIALOG_H
#define QUALITYDIALOG_H

#include <QDialog>
#include <QVariantMap>

class QClipboard;
class QPushButton;
class QTextBrowser;

// The media statistics of one call as plain text, with a copy button.
class qualityDialog : public QDialog
{
    Q_OBJECT
public:
    explicit qualityDialog(QWidget *parent);

    void showQuality(QVariantMap info);
    static QString formatBytes(float bytes);

public slots:
    void copyToClipboard();

private:
    QTextBrowser *m_text = nullptr;
    QPushButton *m_copyButton = nullptr;
    QClipboard *m_clipboard = nullptr;
};

#endif // QUALITYDIALOG_H
