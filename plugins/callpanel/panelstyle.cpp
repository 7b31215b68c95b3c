#include "panelstyle.h"

#include <QApplication>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace callpanel::PanelStyle {

QString buttonStyle(const QString &colour, int radius, const QString &disabledColour)
{
    return QStringLiteral("QPushButton { background-color: %1; color: white; border-radius: %2px; }\n"
                          "QPushButton:disabled { background-color: %3; }")
        .arg(colour)
        .arg(radius)
        .arg(disabledColour);
}

QPushButton *iconButton(QWidget *parent, const QString &name, QSize size, const QString &icon,
                        const QString &toolTip, const QString &colour, int radius)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFixedSize(size);
    if (!icon.isEmpty()) {
        button->setIcon(QIcon(QLatin1String(IconFolder) + icon));
        button->setIconSize(QSize(16, 16));
    }
    button->setToolTip(toolTip);
    button->setStyleSheet(buttonStyle(colour, radius));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void fitToText(QPushButton *button)
{
    constexpr int Padding = 8;
    const int wanted = button->fontMetrics().horizontalAdvance(button->text()) + 2 * Padding;
    button->setFixedWidth(qMax(button->width(), wanted));
}

QFont panelFont(int pointSize, bool bold)
{
    QFont font = QApplication::font();
    if (pointSize > 0)
        font.setPointSize(pointSize);
    font.setBold(bold);
    return font;
}

QLineEdit *numberField(QWidget *parent, const QString &name)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setStyleSheet(QLatin1String(FieldStyle));
    return field;
}

void buildKeypad(QWidget *pad, const QStringList &keyNames, const QString &background, QLineEdit **digits,
                 QPushButton **backspace, const QString &backspaceIcon, QList<QPushButton *> *keys)
{
    static const char *const texts[] = {"1\n.,@", "2\nABC", "3\nDEF",  "4\nGHI", "5\nJKL", "6\nMNO",
                                        "7\nPQRS", "8\nTUV", "9\nWXYZ", "*",      "0",      "#"};
    *digits = numberField(pad, QStringLiteral("dtmfText"));
    *backspace = new QPushButton(pad);
    (*backspace)->setObjectName(QStringLiteral("backspace"));
    (*backspace)->setIcon(QIcon(backspaceIcon));
    (*backspace)->setStyleSheet(QStringLiteral("background-color: rgb(255, 255, 255);"));
    auto *line = new QHBoxLayout;
    line->addWidget(*digits);
    line->addWidget(*backspace);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(3);
    grid->setVerticalSpacing(5);
    grid->setContentsMargins(2, 2, 2, 2);
    const QString style = QStringLiteral("QPushButton { color: rgb(25, 118, 210); background-color: %1; "
                                         "border-radius: 10px; }\n"
                                         "QPushButton:focus { background-color: rgb(223, 223, 223); }")
                              .arg(background);
    for (int i = 0; i < 12; ++i) {
        auto *key = new QPushButton(QLatin1String(texts[i]), pad);
        key->setObjectName(keyNames.value(i));
        key->setFixedSize(45, 32);
        key->setFont(panelFont(9, true));
        key->setStyleSheet(style);
        grid->addWidget(key, i / 3, i % 3);
        keys->append(key);
    }
    auto *column = new QVBoxLayout(pad);
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(line);
    column->addLayout(grid);
}

} // namespace callpanel::PanelStyle
