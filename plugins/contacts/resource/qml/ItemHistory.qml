import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15

// The agent's handled items, newest first, with filters by channel.
Item {
    id: itemHistory

    property var contactsModel
    property var itemHistoryModel

    signal initiateCall(string number)
    signal contactAdded()

    readonly property var directionIcons: ({
        "Out": "qrc:/rolodeck/resource/icons/call-made.png",
        "In": "qrc:/rolodeck/resource/icons/call-received.png",
        "Miss": "qrc:/rolodeck/resource/icons/call-missed.png"
    })

    function text(value) {
        return value === undefined || value === null ? "" : String(value)
    }

    function directionIcon(subType) {
        var icon = directionIcons[subType]
        if (icon === undefined) {
            console.log("type: " + subType)
            return ""
        }
        return icon
    }

    function customer(name, id) {
        return name === "" ? id : name + "\n" + id
    }

    function startText(startTime) {
        var start = Date.fromLocaleString(Qt.locale(), startTime, "yyyy-MM-ddThh:mm:ss")
        return isNaN(start.getTime()) ? startTime : Qt.formatDateTime(start, "d MMM hh:mm")
    }

    function details(originName, custName, custId, comment, duration) {
        return "\nAccount: " + originName + "\nContact: " + custName + " " + custId
               + "\nComment: " + comment + "\nDuration: " + (duration === "" ? "00:00:00" : duration) + "\n"
    }

    // Stores the number as a contact named after it, with "call" as a list like every other contact.
    function addContact(number) {
        contactsModel.saveContact(number, "Family", 0, {"call": [number]})
        contactAdded()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 6
        spacing: 4

        RowLayout {
            Layout.fillWidth: true
            // A narrow dock cuts the row instead of widening the list below it.
            Layout.minimumWidth: 0
            clip: true
            spacing: 0

            ToolButton {
                objectName: "filterAll"
                Layout.preferredWidth: 40
                text: "All"
                onClicked: itemHistory.itemHistoryModel.searchHistory("")
            }
            Repeater {
                model: [
                    {"name": "filterCall", "tip": "Call", "type": "call", "icon": "call.png", "color": "#2e7d32"},
                    {"name": "filterChat", "tip": "Chat", "type": "chat", "icon": "chat.png", "color": "#0277bd"},
                    {"name": "filterEmail", "tip": "Email", "type": "email", "icon": "email.png", "color": "#c62828"},
                    {"name": "filterSm", "tip": "Social Media", "type": "sm", "icon": "social-media.png",
                     "color": "#00838f"}
                ]
                ToolButton {
                    objectName: modelData.name
                    Layout.preferredWidth: 40
                    icon.source: "qrc:/rolodeck/resource/icons/" + modelData.icon
                    icon.color: modelData.color
                    ToolTip.visible: hovered
                    ToolTip.text: modelData.tip
                    onClicked: itemHistory.itemHistoryModel.searchHistory(modelData.type)
                }
            }
        }

        ListView {
            id: historyView
            objectName: "historyView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: itemHistory.itemHistoryModel
            // Room for the Clear button below the last entry.
            footer: Item { height: 56; width: 1 }

            delegate: ItemDelegate {
                id: entry
                objectName: "historyEntry"
                width: ListView.view.width
                checkable: true
                // Narrow margins: in the narrowest dock the customer shares the row with the
                // direction button.
                leftPadding: 4
                rightPadding: 8

                property string custName: itemHistory.text(cust_name)
                property string custId: itemHistory.text(cust_id)

                contentItem: ColumnLayout {
                    spacing: 2

                    RowLayout {
                        Layout.fillWidth: true

                        ToolButton {
                            id: direction
                            objectName: "directionButton"
                            icon.source: itemHistory.directionIcon(itemHistory.text(item_sub_type))
                            icon.color: "transparent"

                            ToolTip {
                                id: detailsTip
                                objectName: "detailsTip"
                                // A tip cannot leave the dock's window: long details wrap inside it.
                                width: Math.min(implicitWidth, direction.Window.width - 2 * Math.max(0, margins))
                                visible: direction.hovered
                                text: itemHistory.details(itemHistory.text(origin_name), entry.custName, entry.custId,
                                                          itemHistory.text(comment), itemHistory.text(duration))
                                contentItem: Text {
                                    text: detailsTip.text
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    color: "white"
                                }
                            }
                        }
                        // The start time goes under the customer, who keeps the row's width:
                        // beside it a name over an id had no room in the narrowest dock.
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0

                            Label {
                                objectName: "customerLabel"
                                Layout.fillWidth: true
                                text: itemHistory.customer(entry.custName, entry.custId)
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                            }
                            Label {
                                objectName: "startLabel"
                                text: itemHistory.startText(itemHistory.text(start_time))
                                textFormat: Text.PlainText
                                font.pixelSize: 10
                                font.italic: true
                            }
                        }
                    }

                    Flow {
                        Layout.fillWidth: true
                        visible: entry.checked

                        Button {
                            objectName: "historyCallButton"
                            text: "Call"
                            flat: true
                            onClicked: itemHistory.initiateCall(entry.custId)
                        }
                        Button {
                            objectName: "historyChatButton"
                            text: "Chat"
                            flat: true
                            enabled: false
                        }
                        Button {
                            objectName: "addToContactsButton"
                            text: "Add to contacts"
                            flat: true
                            onClicked: itemHistory.addContact(entry.custId)
                        }
                    }
                }
            }
        }
    }

    RoundButton {
        objectName: "clearButton"
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 8
        text: "Clear"
        icon.source: "qrc:/rolodeck/resource/icons/clear.png"
        icon.color: "white"
        highlighted: true
        // Elevation needs shader effects, which the software renderer lacks.
        Material.elevation: 0
        onClicked: itemHistory.itemHistoryModel.clearHistory()
    }
}
