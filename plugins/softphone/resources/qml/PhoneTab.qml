import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

// A tab that both Quick renderers draw cleanly: the style's press ripple spreads past
// the tab, and the software renderer leaves it on screen until the mouse passes again.
TabButton {
    id: control
    background: Rectangle {
        implicitHeight: control.Material.touchTarget
        color: control.down ? Qt.rgba(0, 0, 0, 0.12) : control.hovered ? Qt.rgba(0, 0, 0, 0.04) : "transparent"
    }
}
