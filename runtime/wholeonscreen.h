#ifndef WHOLEONSCREEN_H
#define WHOLEONSCREEN_H

class QWidget;

// Puts a top-level window whole on its screen before it is shown: a window
// manager's own placement put windows partly below a small screen.
class WholeOnScreen
{
public:
    // Centres a window that was never moved and moves any window back inside
    // the screen's free area, frame included once it has one (its top-left
    // corner first when it is larger).
    static void place(QWidget *window);
};

#endif // WHOLEONSCREEN_H
