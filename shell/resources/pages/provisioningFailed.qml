import QtQuick 2.15
import QtQuick.Controls 2.15
import "../js/qProvisioning.js" as Provisioning

// The request failed: the reason, and a way back to the login view.
Item {
    objectName: "provisioningFailed"

    Column {
        anchors.centerIn: parent
        width: parent.width - 40
        spacing: 20

        Text {
            objectName: "statusText"
            width: parent.width
            text: provisioningPage.status_text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        Button {
            objectName: "retryButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Retry"
            // Drawn here: the style's own background vanishes under the software renderer.
            background: Rectangle {
                implicitWidth: 100
                implicitHeight: 40
                radius: 2
                color: parent.down ? "#bdbdbd" : "#e0e0e0"
            }
            onClicked: Provisioning.showView("loginPage.qml")
        }
    }
}
