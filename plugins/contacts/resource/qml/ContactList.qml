import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15

// The contacts: search, add, edit and delete, and each contact's actions.
Item {
    id: contactList

    property var contactsModel

    signal initiateCall(string number)
    signal initiateChat(string chatId)
    signal initiateEmail(string emailId)
    signal initiateSm(string smId)
    signal contactChanged(string contact)

    function parseData(text) {
        try {
            var data = JSON.parse(text)
            return (data && typeof data === "object" && !Array.isArray(data)) ? data : {}
        } catch (e) {
            return {}
        }
    }

    // Older rows hold a channel as one string instead of a list.
    function channelText(value) {
        if (value === undefined || value === null)
            return ""
        return Array.isArray(value) ? value.join(",") : String(value)
    }

    function firstValue(value) {
        if (Array.isArray(value))
            return value.length > 0 ? String(value[0]) : ""
        return channelText(value)
    }

    // The number the Call button dials: the first one. Numbers joined by a
    // comma would be dialled as one number, a stranger's.
    function firstNumber(value) {
        var numbers = channelText(value).split(",")
        for (var i = 0; i < numbers.length; ++i) {
            if (numbers[i].trim() !== "")
                return numbers[i].trim()
        }
        return ""
    }

    // Stores a new (empty id) or edited contact and announces it; false when
    // the database refused it.
    function storeContact(contactId, name, group, contactData) {
        var trimmed = name.trim()
        if (trimmed === "")
            return true
        trimmed = trimmed.charAt(0).toUpperCase() + trimmed.slice(1)
        var change
        if (contactId === "") {
            if (!contactsModel.saveContact(trimmed, group, 0, contactData))
                return false
            change = {"action": "add", "name": trimmed, "group": group, "contact_data": contactData}
        } else {
            if (!contactsModel.updateContact(contactId, trimmed, group, 0, contactData))
                return false
            change = {"action": "update", "contact_id": contactId, "name": trimmed, "group": group,
                      "contact_data": contactData}
        }
        contactChanged(JSON.stringify(change))
        return true
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 6
        spacing: 4

        RowLayout {
            Layout.fillWidth: true

            TextField {
                id: searchField
                objectName: "searchField"
                Layout.fillWidth: true
                leftPadding: searchIcon.width + 8
                // The clear button lies inside the field and only while there is text, so that
                // the placeholder fits the narrow dock whole.
                rightPadding: clearSearchButton.visible ? clearSearchButton.width : 0
                placeholderText: "Contact name "
                selectByMouse: true
                onTextChanged: contactList.contactsModel.search(text)

                Image {
                    id: searchIcon
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    width: 20
                    height: 20
                    source: "qrc:/rolodeck/resource/icons/search.png"
                    visible: searchField.text === ""
                }
                ToolButton {
                    id: clearSearchButton
                    objectName: "clearSearchButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: searchField.text !== ""
                    icon.source: "qrc:/rolodeck/resource/icons/backspace.png"
                    icon.color: "#757575"
                    onClicked: searchField.clear()
                }
            }
            RoundButton {
                objectName: "addButton"
                icon.source: "qrc:/rolodeck/resource/icons/create-group.png"
                icon.color: "white"
                highlighted: true
                // Elevation needs shader effects, which the software renderer lacks.
                Material.elevation: 0
                onClicked: contactDialog.openNew()
            }
        }

        ListView {
            id: contactView
            objectName: "contactView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: contactList.contactsModel
            delegate: contactDelegate

            Label {
                objectName: "noContacts"
                anchors.centerIn: parent
                text: "No contacts available"
                font.pixelSize: 18
                opacity: 0.5
                visible: contactView.count === 0
            }
        }
    }

    Component {
        id: contactDelegate

        ItemDelegate {
            id: entry
            objectName: "contactEntry"
            width: ListView.view.width
            checkable: true

            property string contactId: contact_id
            property string contactName: contact_name
            property var contactData: contactList.parseData(contact_data)
            property string callText: contactList.channelText(contactData.call)
            property string emailText: contactList.channelText(contactData.email)
            property string chatText: contactList.channelText(contactData.chat)
            property string smText: contactList.channelText(contactData.sm)
            property var presence: contactList.contactsModel.userStatusObj(
                                       contact_name, contactList.firstValue(contactData.call) || "0")

            contentItem: ColumnLayout {
                spacing: 2

                RowLayout {
                    Layout.fillWidth: true

                    Rectangle {
                        objectName: "statusDot"
                        width: 12
                        height: 12
                        radius: 6
                        color: entry.presence ? entry.presence.statusColor : "grey"

                        MouseArea {
                            id: dotArea
                            anchors.fill: parent
                            hoverEnabled: true
                        }
                        ToolTip {
                            id: stateTip
                            visible: dotArea.containsMouse
                            text: visible && entry.presence ? entry.presence.getDispState() : "State is Unknown"
                            contentItem: Text {
                                text: stateTip.text
                                textFormat: Text.PlainText
                                color: "white"
                            }
                        }
                    }
                    Label {
                        objectName: "contactName"
                        Layout.fillWidth: true
                        text: entry.contactName
                        textFormat: Text.PlainText
                        font.bold: true
                        font.family: "Verdana"
                        elide: Text.ElideRight
                    }
                }

                Repeater {
                    model: [
                        {"name": "callLabel", "caption": "Call : ", "value": entry.callText},
                        {"name": "emailLabel", "caption": "Email : ", "value": entry.emailText},
                        {"name": "chatLabel", "caption": "Chat : ", "value": entry.chatText},
                        {"name": "smLabel", "caption": "SM : ", "value": entry.smText}
                    ]
                    Label {
                        objectName: modelData.name
                        Layout.fillWidth: true
                        visible: entry.checked && modelData.value !== ""
                        text: modelData.caption + modelData.value
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                    }
                }

                Flow {
                    Layout.fillWidth: true
                    visible: entry.checked
                    spacing: 0

                    ToolButton {
                        objectName: "callButton"
                        visible: entry.callText !== ""
                        icon.source: "qrc:/rolodeck/resource/icons/call.png"
                        icon.color: "#2e7d32"
                        ToolTip.visible: hovered
                        ToolTip.text: "Call"
                        onClicked: contactList.initiateCall(contactList.firstNumber(entry.contactData.call))
                    }
                    ToolButton {
                        objectName: "chatButton"
                        visible: entry.chatText !== ""
                        icon.source: "qrc:/rolodeck/resource/icons/chat.png"
                        icon.color: "#0277bd"
                        ToolTip.visible: hovered
                        ToolTip.text: "Chat"
                        onClicked: contactList.initiateChat(entry.chatText)
                    }
                    ToolButton {
                        objectName: "emailButton"
                        visible: entry.emailText !== ""
                        icon.source: "qrc:/rolodeck/resource/icons/email.png"
                        icon.color: "#c62828"
                        ToolTip.visible: hovered
                        ToolTip.text: "Email"
                        onClicked: contactList.initiateEmail(entry.emailText)
                    }
                    ToolButton {
                        objectName: "smButton"
                        visible: entry.smText !== ""
                        icon.source: "qrc:/rolodeck/resource/icons/social-media.png"
                        icon.color: "#00838f"
                        ToolTip.visible: hovered
                        ToolTip.text: "SocialMedia"
                        onClicked: contactList.initiateSm(entry.smText)
                    }
                    ToolButton {
                        objectName: "deleteButton"
                        icon.source: "qrc:/rolodeck/resource/icons/delete.png"
                        icon.color: "#c62828"
                        ToolTip.visible: hovered
                        ToolTip.text: "delete"
                        onClicked: contactList.contactsModel.deleteContact(entry.contactId)
                    }
                    ToolButton {
                        objectName: "editButton"
                        icon.source: "qrc:/rolodeck/resource/icons/edit.png"
                        icon.color: "#00796b"
                        ToolTip.visible: hovered
                        ToolTip.text: "edit"
                        onClicked: contactDialog.openEdit(contactList.contactsModel.getContactDetail(entry.contactId))
                    }
                }
            }
        }
    }

    ContactDialog {
        id: contactDialog
        contactStore: contactList
    }
}
