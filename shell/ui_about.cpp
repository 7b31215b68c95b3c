/*
 * Builds the About window: a fixed 350 by 350 frame loading the About QML page.
 */
#include "ui_about.h"

UI_About::UI_About(QWidget *parent)
    : QuickWindow(QStringLiteral("About"), QStringLiteral(":/icon/icons8-info-48.png"),
                  QStringLiteral("UI_About_Class"), parent)
{
    setFixedSize(350, 350);
    load(QUrl(QStringLiteral("qrc:/pages/About.qml")));
}
