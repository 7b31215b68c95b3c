import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15

// One chat: the messages with a contact and a field to answer.
Page {
    id: conversation
    objectName: "conversation"
    property var home
    property string contactNumber
    property string contactName
    property string contactId

    function close() {
        home.chatContactModel.updateMessageSeen(contactNumber, "0")
        home.imIsActive = false
        StackView.view.pop()
    }

    Component.onCompleted: {
        home.conversationModel.recipient = contactNumber
        home.imIsActive = true
    }

    header: ToolBar {
        objectName: "conversationHeader"
        // Drawn here: the style's own background vanishes under the software renderer.
        background: Rectangle {
            implicitHeight: 48
            color: conversation.home ? conversation.home.priColor : Material.color(Material.Blue, Material.Shade700)
        }
        RowLayout {
            anchors.fill: parent
            ToolButton {
                objectName: "backButton"
                icon.source: "qrc:/call/resource/icons/undo.png"
                icon.color: "white"
                onClicked: conversation.close()
            }
            Label {
                objectName: "contactLabel"
                Layout.fillWidth: true
                color: "white"
                font.bold: true
                textFormat: Text.PlainText
                elide: Text.ElideRight
                text: conversation.contactName.length ? conversation.contactName : conversation.contactNumber
            }
            ToolButton {
                objectName: "menuButton"
                icon.source: "qrc:/call/resource/icons/menu.png"
                icon.color: "white"
                onClicked: chatMenu.open()
                PhoneMenu {
                    id: chatMenu
                    objectName: "conversationMenu"
                    MenuItem {
                        text: qsTr("Call")
                        onTriggered: conversation.home.initiateCall(conversation.contactNumber)
                    }
                    MenuItem {
                        text: qsTr("Clear")
                        onTriggered: conversation.home.conversationModel.clearMessage(conversation.contactNumber)
                    }
                    MenuItem {
                        text: qsTr("Delete")
                        onTriggered: {
                            conversation.home.conversationModel.clearMessage(conversation.contactNumber)
                            conversation.home.chatContactModel.deleteChatContact(conversation.contactId)
                            conversation.close()
                        }
                    }
                }
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        ListView {
            objectName: "messages"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 6
            clip: true
            verticalLayoutDirection: ListView.BottomToTop
            spacing: 6
            model: conversation.home.conversationModel
            delegate: Column {
                readonly property bool own: recipient !== "Me"
                width: ListView.view.width
                Rectangle {
                    anchors.right: own ? parent.right : undefined
                    width: Math.min(bubble.implicitWidth + 16, parent.width * 0.8)
                    height: bubble.implicitHeight + 12
                    radius: 6
                    color: own ? "#0078ff" : "#e0e0e0"
                    Label {
                        id: bubble
                        anchors.centerIn: parent
                        width: parent.width - 16
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        color: own ? "white" : "black"
                        text: message
                    }
                }
                Label {
                    anchors.right: own ? parent.right : undefined
                    font.pixelSize: 10
                    color: "grey"
                    text: Qt.formatDateTime(new Date(timestamp), "d MMM hh:mm")
                }
            }
        }
        // Send goes under the field when the dock is too narrow for the whole placeholder beside it.
        GridLayout {
            Layout.fillWidth: true
            Layout.margins: 6
            columns: width >= placeholderMetrics.advanceWidth + composeField.leftPadding + composeField.rightPadding
                     + columnSpacing + sendButton.implicitWidth ? 2 : 1
            TextMetrics {
                id: placeholderMetrics
                font: composeField.font
                text: composeField.placeholderText
            }
            TextArea {
                id: composeField
                objectName: "composeField"
                Layout.fillWidth: true
                placeholderText: qsTr("Compose message")
                wrapMode: TextEdit.Wrap
            }
            PhoneButton {
                id: sendButton
                objectName: "sendButton"
                Layout.alignment: Qt.AlignRight
                text: qsTr("Send")
                enabled: composeField.text.length > 0
                onClicked: {
                    var home = conversation.home
                    home.sendMessage(conversation.contactNumber, conversation.contactName, composeField.text)
                    home.conversationModel.saveMessage("Me", conversation.contactName, conversation.contactNumber,
                                                       composeField.text)
                    home.chatContactModel.updateLastConversationTime(conversation.contactNumber)
                    composeField.text = ""
                }
            }
        }
    }
}
