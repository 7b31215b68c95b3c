import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

// A menu with a drawn frame and the page's accent, for the same reasons as PhoneDialog.
Menu {
    id: control
    Material.accent: Material.LightBlue
    Material.elevation: 0
    background: Rectangle {
        objectName: "menuFrame"
        implicitWidth: 200
        implicitHeight: control.Material.menuItemHeight
        color: control.Material.dialogColor
        border.color: "#9e9e9e"
        radius: 2
    }
}
