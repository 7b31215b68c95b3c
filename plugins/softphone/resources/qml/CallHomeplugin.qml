import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The phone dock: the account state, a number to dial and the messages received.
Item {
    id: root

    signal sendMessage(string sipUri, string name, string text)
    signal initiateCall(string sipUri)
    signal restartSip()
    signal pushNotification(string message, bool save)

    function onAccountStatus(status, statusText) {
        accountState.ok = status
        accountState.text = statusText
    }

    function newMessage(callerNumber, callerName, msgText) {
        messages.append({"number": String(callerNumber), "name": String(callerName), "body": String(msgText)})
    }

    function dial() {
        var number = numberField.text.trim()
        if (number.length === 0)
            return
        root.initiateCall(number)
        numberField.text = ""
    }

    ListModel { id: messages }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 6
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            Label {
                id: accountState
                property bool ok: false
                Layout.fillWidth: true
                textFormat: Text.StyledText
                wrapMode: Text.Wrap
                color: ok ? "#2e7d32" : "#c62828"
                text: qsTr("Phone is starting")
            }
            Button {
                text: qsTr("Restart Phone")
                onClicked: root.restartSip()
            }
        }

        RowLayout {
            Layout.fillWidth: true
            TextField {
                id: numberField
                objectName: "numberField"
                Layout.fillWidth: true
                placeholderText: qsTr("Number")
                onAccepted: root.dial()
            }
            Button {
                text: qsTr("Dial")
                onClicked: root.dial()
            }
        }

        ListView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: messages
            delegate: Label {
                width: ListView.view.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: (name.length ? name : number) + ": " + body
            }
        }
    }
}
