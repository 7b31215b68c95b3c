import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

// A tab that both Quick renderers draw cleanly: the style's press ripple spreads past
// the tab, and the software renderer leaves it on screen until the mouse passes again.
// On a bar with light text (a coloured bar) the shades are white, elsewhere black.
TabButton {
    id: control
    readonly property bool onDarkBar: control.Material.foreground.hslLightness > 0.5
    background: Rectangle {
        implicitHeight: control.Material.touchTarget
        color: control.down ? (control.onDarkBar ? Qt.rgba(1, 1, 1, 0.24) : Qt.rgba(0, 0, 0, 0.12))
                            : control.hovered ? (control.onDarkBar ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.04))
                                              : "transparent"
    }
}
