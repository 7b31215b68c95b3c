import QtQuick 2.15
import QtQuick.Controls 2.15
import "../js/qProvisioning.js" as Provisioning

// The server offers several profiles: one button each, in the server's order.
Item {
    objectName: "provisioningProfile"

    Column {
        anchors.centerIn: parent
        spacing: 20

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: " Please select the desired profile "
        }
        Column {
            id: profiles
            objectName: "profileList"
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 10

            Repeater {
                model: provisioningPage.accountProfileList
                delegate: Button {
                    objectName: "profileButton"
                    width: 200
                    height: 40
                    text: model.profile_title
                    // Drawn here: the style's own background vanishes under the software renderer.
                    background: Rectangle {
                        radius: 2
                        color: parent.down ? "#bdbdbd" : "#e0e0e0"
                    }
                    contentItem: Text {
                        text: model.profile_title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: {
                        profiles.enabled = false
                        provisioningPage.selectProfile(model.account_index)
                        Provisioning.showView("loadingProvisioning.qml")
                    }
                }
            }
        }
    }
}
