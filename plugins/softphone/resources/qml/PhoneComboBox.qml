import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

// A drop-down whose box and list both Quick renderers draw: the style's are elevation
// layers, which the software renderer drops, leaving the list's items on the page beneath.
ComboBox {
    id: control
    background: Rectangle {
        implicitWidth: 120
        implicitHeight: control.Material.buttonHeight
        radius: 2
        color: control.Material.dialogColor
        border.color: control.activeFocus ? control.Material.accentColor : "#bdbdbd"
    }
    popup.background: Rectangle {
        objectName: "listFrame"
        radius: 2
        color: control.Material.dialogColor
        border.color: "#9e9e9e"
    }
}
