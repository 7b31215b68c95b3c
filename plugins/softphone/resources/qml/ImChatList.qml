import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The chat contacts, searchable; a row opens its conversation.
Page {
    id: chatList
    objectName: "imChatList"
    property var home

    ColumnLayout {
        anchors.fill: parent
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 6
            TextField {
                id: searchField
                objectName: "chatSearchField"
                Layout.fillWidth: true
                // The search icon is an image: the desktop's fonts may have no glyph for it.
                leftPadding: searchIcon.width + 8
                placeholderText: qsTr("Contact Name ")
                onTextChanged: chatList.home.chatContactModel.search(text)

                Image {
                    id: searchIcon
                    objectName: "chatSearchIcon"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    width: 20
                    height: 20
                    source: "qrc:/call/resource/icons/search.png"
                    visible: searchField.text === ""
                }
            }
            ToolButton {
                icon.source: "qrc:/call/resource/icons/backspace.png"
                onClicked: searchField.text = ""
            }
        }
        ListView {
            objectName: "chatContacts"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: chatList.home.chatContactModel
            delegate: ItemDelegate {
                width: ListView.view.width
                highlighted: String(messageSeen) === "1"
                contentItem: RowLayout {
                    Rectangle {
                        width: 32; height: 32; radius: 16
                        color: model.color
                        Label {
                            anchors.centerIn: parent
                            color: "white"
                            text: (name.length ? name : number).charAt(0).toUpperCase()
                        }
                    }
                    Label {
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        text: name.length ? name : number
                        font.bold: String(messageSeen) === "1"
                    }
                }
                onClicked: chatList.StackView.view.push("qrc:/call/resource/qml/Conversation.qml",
                                                        {"home": chatList.home, "contactNumber": number,
                                                         "contactName": name, "contactId": String(contact_id)})
            }
        }
    }
}
