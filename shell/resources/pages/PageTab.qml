import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

// A tab that both Quick renderers draw cleanly: the style's press ripple spreads past
// the tab, and the software renderer leaves it on screen until the mouse passes again.
// Shades of white: the login tabs sit on a coloured bar.
TabButton {
    id: control
    background: Rectangle {
        implicitHeight: control.Material.touchTarget
        color: control.down ? Qt.rgba(1, 1, 1, 0.24) : control.hovered ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
    }
}
