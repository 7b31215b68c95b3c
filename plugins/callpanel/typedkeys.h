#ifndef TYPEDKEYS_H
#define TYPEDKEYS_H

#include <QKeyEvent>
#include <QWidget>

namespace callpanel {

// Whether a key released in `panel` is a tone for the call. A key with no
// text is none; a key typed into a text field belongs to the number typed
// there (a transfer or conference destination), so only the dial pad's own
// field `padField` passes its keys on.
inline bool isToneKey(const QWidget *panel, const QWidget *padField, const QKeyEvent *event)
{
    if (event->text().trimmed().isEmpty())
        return false;
    const QWidget *focus = panel->focusWidget();
    return !focus || focus == padField || !focus->testAttribute(Qt::WA_InputMethodEnabled);
}

} // namespace callpanel

#endif // TYPEDKEYS_H
