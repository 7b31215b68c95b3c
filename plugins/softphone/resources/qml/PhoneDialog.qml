import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

// A dialog with a drawn frame: the style's frame is an elevation layer, which the
// software renderer drops, leaving the text on the page beneath. A popup takes its style
// from the window, not from the page: the page's accent is set again here.
Dialog {
    id: control
    modal: true
    Material.accent: Material.LightBlue
    anchors.centerIn: parent
    Material.elevation: 0
    background: Rectangle {
        objectName: "dialogFrame"
        color: control.Material.dialogColor
        border.color: "#9e9e9e"
        radius: 2
    }
}
