#include "modalquestion.h"

#include <QAbstractButton>
#include <QPushButton>

namespace {

ModalQuestion::Answerer &answerer()
{
    static ModalQuestion::Answerer current;
    return current;
}

} // namespace

void ModalQuestion::setAnswerer(Answerer answerer)
{
    ::answerer() = std::move(answerer);
}

int ModalQuestion::ask() const
{
    if (answerer())
        return answerer()(*this);

    QMessageBox box;
    box.setText(text);
    box.setWindowIcon(windowIcon);
    if (windowFlags)
        box.setWindowFlags(windowFlags);
    QList<QAbstractButton *> added;
    for (const Button &button : buttons) {
        if (button.standard != QMessageBox::NoButton)
            added.append(box.addButton(button.standard));
        else
            added.append(box.addButton(button.text, button.role));
    }
    if (escapeButton >= 0 && escapeButton < added.size())
        box.setEscapeButton(added.at(escapeButton));
    if (defaultButton >= 0 && defaultButton < added.size())
        box.setDefaultButton(qobject_cast<QPushButton *>(added.at(defaultButton)));
    box.exec();
    return added.indexOf(box.clickedButton());
}
