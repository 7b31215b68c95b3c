#ifndef UI_ABOUT_H
#define UI_ABOUT_H

#include "quickwindow.h"

// The About window: a fixed-size QML page with the logo and the credits.
class UI_About : public QuickWindow
{
    Q_OBJECT
public:
    explicit UI_About(QWidget *parent = nullptr);
};

#endif // UI_ABOUT_H
