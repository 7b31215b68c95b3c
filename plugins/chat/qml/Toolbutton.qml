import QtQuick 2.12
import QtQuick.Controls 2.12

// The header's tool button: an inline icon, an optional word, white text.
ToolButton {
    id: control
    property string iconSource: ""
    property string word: ""
    property string tip: ""

    width: implicitWidth
    padding: 2
    opacity: enabled ? 1.0 : 0.3
    hoverEnabled: true
    ToolTip.visible: tip !== "" && hovered
    ToolTip.text: tip
    contentItem: Text {
        // Centred on the line: an inline picture otherwise stands on the baseline, above the word.
        text: "<img src='" + control.iconSource + "' width='18' height='18' align='middle'>"
              + (control.word !== "" ? " " + control.word : "")
        textFormat: Text.RichText
        color: control.pressed ? "grey" : "white"
        verticalAlignment: Text.AlignVCenter
        font.bold: true
    }
    background: Rectangle {
        implicitWidth: 15
        color: (control.pressed || control.checked) ? "#33000000" : "transparent"
    }
}
