#ifndef SESSIONBUTTONSTYLE_H
#define SESSIONBUTTONSTYLE_H

// Style sheets of the session buttons on the session bar, by what the button's
// session is at the moment.
namespace SessionButtonStyle {

constexpr char Current[] =
    "QPushButton{ background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgb(2, 100, 255), stop: 1 "
    "rgb(50, 150, 255)); border-style: solid; border-width: 5px; border-radius: 5px; border:2px solid #ffffff; }";
// A new session created without being shown.
constexpr char Background[] =
    "QPushButton{background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgb(2, 170, 255), stop: 1 "
    "rgb(50, 250, 255)); border-style: solid; border-width: 5px; border-radius: 5px; border:1px solid #ffffff; }";
// Left by a session change.
constexpr char SwitchedAway[] =
    "QPushButton{background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgb(2, 170, 255), stop: 1 "
    "rgb(50, 250, 255)); border-style: solid; border-width: 5px;border-radius: 5px;} QPushButton:hover {font-size: "
    "16px; }";
// Left for a new session or for home.
constexpr char Left[] =
    "QPushButton{background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgb(2, 170, 255), stop: 1 "
    "rgb(50, 250, 255)); border-style: solid; border-width: 5px;border-radius: 5px;}";

} // namespace SessionButtonStyle

#endif // SESSIONBUTTONSTYLE_H
