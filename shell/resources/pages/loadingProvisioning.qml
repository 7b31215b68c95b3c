import QtQuick 2.15
import QtQuick.Controls 2.15

// Waiting for the provisioning server.
Item {
    objectName: "loadingProvisioning"

    Column {
        anchors.centerIn: parent
        width: parent.width - 40
        spacing: 20

        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 75
            height: 75
            running: true
        }
        Text {
            objectName: "statusText"
            width: parent.width
            text: provisioningPage.status_text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
