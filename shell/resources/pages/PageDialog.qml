import QtQuick 2.15
import QtQuick.Controls 2.15

// A settings-page dialog with a plain frame that both Quick renderers draw.
Dialog {
    modal: true
    anchors.centerIn: parent
    background: Rectangle {
        color: "white"
        border.color: "#9e9e9e"
        radius: 2
    }
}
