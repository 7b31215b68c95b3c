#ifndef PANELSTYLE_H
#define PANELSTYLE_H

#include <QFont>
#include <QList>
#include <QSize>
#include <QString>

class QLineEdit;
class QPushButton;
class QWidget;

// The look shared by the panel's widgets: rounded coloured buttons with white
// glyphs, grey when disabled, and the twelve-key dial pad.
namespace callpanel::PanelStyle {

inline constexpr char IconFolder[] = ":/callsessionplugin/icons/";
inline constexpr char FieldStyle[] = "border: 1px solid #0d72d6;";

QString buttonStyle(const QString &colour, int radius, const QString &disabledColour = QStringLiteral("rgb(217, 217, 217)"));

// A button of fixed size with an icon from the panel's resources (none when
// `icon` is empty) and a tool tip.
QPushButton *iconButton(QWidget *parent, const QString &name, QSize size, const QString &icon,
                        const QString &toolTip, const QString &colour, int radius = 10);

QLineEdit *numberField(QWidget *parent, const QString &name);

// Widens a worded button to keep 8 px either side of its word.
void fitToText(QPushButton *button);

// The panel's one font family (the program's own) at a point size (-1: the program's).
QFont panelFont(int pointSize = -1, bool bold = false);

// Fills `pad` with the digit line, its clear button and the keys in telephone
// order (1 2 3 / 4 5 6 / 7 8 9 / * 0 #), named by `keyNames` in that order.
void buildKeypad(QWidget *pad, const QStringList &keyNames, const QString &background, QLineEdit **digits,
                 QPushButton **backspace, const QString &backspaceIcon, QList<QPushButton *> *keys);

} // namespace callpanel::PanelStyle

#endif // PANELSTYLE_H
