import QtQuick 2.15

// The About window's page.
Rectangle {
    objectName: "aboutPage"
    width: 350
    height: 320
    color: "#b7d2f7"

    Column {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        Image {
            objectName: "logo"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 140
            height: 140
            source: "qrc:/icon/vexto_logo.png"
            fillMode: Image.PreserveAspectFit

            MouseArea {
                anchors.fill: parent
                onDoubleClicked: {
                    buildLine.visible = true
                    buildLineTimer.restart()
                }
            }
        }
        Text {
            id: buildLine
            objectName: "buildLine"
            width: parent.width
            visible: false
            text: Qt.application.name + " " + Qt.application.version
            font.family: "Tahoma"
            font.pointSize: 14
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Text {
            width: parent.width
            text: "A single interface for managing all customer interactions"
            font.pointSize: 10
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Text {
            width: parent.width
            text: "Powered by Harbrix."
            horizontalAlignment: Text.AlignHCenter
        }
        Text {
            width: parent.width
            text: "Made by " + Qt.application.organization
            horizontalAlignment: Text.AlignHCenter
        }
    }

    Timer {
        id: buildLineTimer
        objectName: "buildLineTimer"
        interval: 3000
        onTriggered: buildLine.visible = false
    }
}
