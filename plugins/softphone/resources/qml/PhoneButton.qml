import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

// A raised button that both Quick renderers draw: the style's own background is an
// elevation layer, which the software renderer drops (the button shows as bare text).
Button {
    id: control
    background: Rectangle {
        implicitWidth: 64
        implicitHeight: control.Material.buttonHeight
        radius: 2
        color: !control.enabled ? control.Material.buttonDisabledColor
                                : control.down ? Qt.darker(control.Material.buttonColor, 1.15)
                                               : control.hovered ? Qt.darker(control.Material.buttonColor, 1.05)
                                                                 : control.Material.buttonColor
    }
}
