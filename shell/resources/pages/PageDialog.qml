import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

// A settings-page dialog with a plain frame that both Quick renderers draw. A popup takes
// its style from the window, not from the page: the page's accent is set again here.
Dialog {
    modal: true
    Material.accent: Material.LightBlue
    anchors.centerIn: parent
    background: Rectangle {
        color: "white"
        border.color: "#9e9e9e"
        radius: 2
    }
}
