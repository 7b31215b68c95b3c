import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15

// Adds or edits one contact; the list behind `contactStore` stores it.
Dialog {
    id: contactDialog
    objectName: "contactDialog"

    property var contactStore
    property string contactId: ""
    readonly property var baseGroups: ["Friends", "Office", "Personal"]

    modal: true
    // Popups live in the window's overlay and do not inherit the page's accent.
    Material.accent: Material.LightBlue
    // Elevation needs shader effects, which the software renderer lacks: a border instead.
    Material.elevation: 0
    background: Rectangle {
        color: contactDialog.Material.dialogColor
        border.color: "#bdbdbd"
        radius: 2
    }
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 12 : 300, 320)

    function splitValues(text) {
        return text.split(",").map(function(value) { return value.trim() })
                              .filter(function(value) { return value !== "" })
    }

    // Older rows hold a channel as one string instead of a list.
    function joinValues(value) {
        if (value === undefined || value === null)
            return ""
        return Array.isArray(value) ? value.join(",") : String(value)
    }

    function showGroups(group) {
        var groups = baseGroups.slice()
        // A group that the choice does not offer (provisioned, or from the history) is kept.
        if (group !== "" && groups.indexOf(group) < 0)
            groups.push(group)
        groupBox.model = groups
        groupBox.currentIndex = Math.max(0, groups.indexOf(group))
    }

    function fill(name, group, data) {
        nameField.text = name
        showGroups(group)
        callField.text = joinValues(data.call)
        emailField.text = joinValues(data.email)
        chatField.text = joinValues(data.chat)
        smField.text = joinValues(data.sm)
        errorLabel.text = ""
    }

    function openNew() {
        title = "Add Contact"
        contactId = ""
        fill("", "", {})
        open()
    }

    function openEdit(detailText) {
        var detail = {}
        try {
            detail = JSON.parse(detailText)
        } catch (e) {
        }
        var data = {}
        try {
            data = JSON.parse(detail.contact_data) || {}
        } catch (e) {
        }
        title = "Edit Contact"
        contactId = detail.contact_id || ""
        fill(detail.contact_name || "", detail.group_id || "", data)
        open()
    }

    function contactData() {
        var data = {}
        var fields = {"call": callField, "email": emailField, "chat": chatField, "sm": smField}
        for (var key in fields) {
            var values = splitValues(fields[key].text)
            if (values.length > 0)
                data[key] = values
        }
        return data
    }

    function submit() {
        if (contactStore.storeContact(contactId, nameField.text, groupBox.currentText, contactData()))
            close()
        else
            errorLabel.text = "The contact was not saved: its name may be taken."
    }

    contentItem: GridLayout {
        columns: 2
        columnSpacing: 8

        Label { text: "Name:" }
        TextField {
            id: nameField
            objectName: "nameField"
            Layout.fillWidth: true
            selectByMouse: true
        }
        Label { text: "Group:" }
        ComboBox {
            id: groupBox
            objectName: "groupBox"
            Layout.fillWidth: true
        }
        Image { source: "qrc:/rolodeck/resource/icons/phone.png"; sourceSize: Qt.size(20, 20) }
        TextField {
            id: callField
            objectName: "callField"
            Layout.fillWidth: true
            placeholderText: "Phone"
            selectByMouse: true
        }
        Image { source: "qrc:/rolodeck/resource/icons/mail-field.png"; sourceSize: Qt.size(20, 20) }
        TextField {
            id: emailField
            objectName: "emailField"
            Layout.fillWidth: true
            placeholderText: "Email"
            selectByMouse: true
        }
        Image { source: "qrc:/rolodeck/resource/icons/chat-field.png"; sourceSize: Qt.size(20, 20) }
        TextField {
            id: chatField
            objectName: "chatField"
            Layout.fillWidth: true
            placeholderText: "Chat"
            selectByMouse: true
        }
        Image { source: "qrc:/rolodeck/resource/icons/sm-field.png"; sourceSize: Qt.size(20, 20) }
        TextField {
            id: smField
            objectName: "smField"
            Layout.fillWidth: true
            placeholderText: "Social Media"
            selectByMouse: true
        }
        Label {
            id: errorLabel
            objectName: "errorLabel"
            Layout.columnSpan: 2
            Layout.fillWidth: true
            visible: text !== ""
            color: "#c62828"
            wrapMode: Text.Wrap
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "okButton"
            text: "OK"
            flat: true
            onClicked: contactDialog.submit()
        }
        Button {
            objectName: "cancelButton"
            text: "Cancel"
            flat: true
            onClicked: contactDialog.close()
        }
    }
}
