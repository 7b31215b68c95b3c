#ifndef MODALQUESTION_H
#define MODALQUESTION_H

#include <QIcon>
#include <QList>
#include <QMessageBox>
#include <QString>

#include <functional>

// Every modal message box of the program (close box, refusals, update offers,
// the already-running question) goes through ask(), so a test can answer it
// instead of an agent without a nested event loop hanging the test.
class ModalQuestion
{
public:
    struct Button {
        QString text;
        QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
        // A standard button (its own text and role) when set.
        QMessageBox::StandardButton standard = QMessageBox::NoButton;
    };

    QString text;
    QIcon windowIcon;
    Qt::WindowFlags windowFlags;
    QList<Button> buttons;
    // Index of the button that Escape chooses; -1 leaves it to the message box.
    int escapeButton = -1;
    // Index of the button that Enter chooses; -1 leaves it to the message box.
    int defaultButton = -1;

    // Shows the question and returns the index of the button chosen, or -1.
    int ask() const;

    // Replaces the message box, for tests; an empty function restores it.
    using Answerer = std::function<int(const ModalQuestion &)>;
    static void setAnswerer(Answerer answerer);
};

#endif // MODALQUESTION_H
