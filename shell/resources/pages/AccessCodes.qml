import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Status: the agent states and the server link's settings, written on Update.
Item {
    id: page
    objectName: "accessCodesPage"

    // The states as one object whose members are the order numbers, ascending.
    function statesText() {
        var rows = []
        for (var i = 0; i < accessCode_model.count; ++i)
            rows.push(accessCode_model.get(i))
        rows.sort(function (a, b) { return parseInt(a.order, 10) - parseInt(b.order, 10) })
        return "{" + rows.map(function (row) {
            return JSON.stringify(String(parseInt(row.order, 10))) + ":" + JSON.stringify({
                "status_text": row.status_text,
                "state_enum": row.state_enum,
                "status_number": row.status_number
            })
        }).join(",") + "}"
    }

    function save() {
        dataStore.writeInfo("status", "states_list", statesText(), settingRoot.classId)
        dataStore.writeInfo("general_setting", "state_change_url", settingRoot.stateChangePath_text, settingRoot.classId)
        dataStore.writeInfo("general_setting", "use_quick_dial", settingRoot.enableStatusChecked, settingRoot.classId)
        dataStore.writeInfo("general_setting", "use_agent_presence", settingRoot.enablePresenceChecked, settingRoot.classId)
        settingRoot.pushNotification("User states page changes saved", false)
    }

    function reset() {
        settingRoot.loadGroupData("status")
        settingRoot.loadData("general_setting", "use_quick_dial")
        settingRoot.loadData("general_setting", "state_change_url")
    }

    Connections {
        target: settingRoot
        function onSaveButtonPressed() { page.save() }
        function onResetButtonPressed() { page.reset() }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 10

        SettingsTable {
            id: table
            objectName: "statesTable"
            Layout.fillWidth: true
            Layout.fillHeight: true
            model: accessCode_model
            columns: [
                {"title": "Order", "role": "order", "width": 100},
                {"title": "Status", "role": "status_text", "width": 200},
                {"title": "State Enum", "role": "state_enum", "width": 200},
                {"title": "State Number", "role": "status_number", "width": 200}
            ]
            onRowDoubleClicked: stateDialog.openToEdit(row)
        }

        RowLayout {
            PageButton {
                objectName: "addStateButton"
                text: "  Add  "
                onClicked: stateDialog.openToAdd()
            }
            PageButton {
                objectName: "deleteStateButton"
                text: "Delete"
                onClicked: {
                    if (table.currentRow >= 0)
                        accessCode_model.remove(table.currentRow)
                }
            }
        }

        RowLayout {
            Rectangle {
                objectName: "serverLamp"
                width: 16
                height: 16
                radius: 8
                color: settingRoot.txAMcolor
            }
            Label {
                objectName: "serverLabel"
                text: " ViRezudUroruzo "
                ToolTip.visible: lampHover.hovered
                ToolTip.text: "Blue : Server Connected \nRed : Server Disconnected \nGreen : Session Created \nPurple : Session Closed"
                HoverHandler { id: lampHover }
            }
            PageButton {
                objectName: "reconnectButton"
                text: "Reconnect"
                onClicked: settingRoot.reconectStateServer()
            }
        }

        RowLayout {
            Label { text: "ViRezudUroruzo URL :" }
            TextField {
                objectName: "stateUrlField"
                Layout.maximumWidth: 250
                Layout.fillWidth: true
                text: settingRoot.stateChangePath_text
                onTextEdited: settingRoot.stateChangePath_text = text.trim()
            }
        }

        CheckBox {
            objectName: "quickDialBox"
            text: "Use Quick Dial"
            checked: settingRoot.enableStatusChecked
            onToggled: settingRoot.enableStatusChecked = checked
            ToolTip.visible: hovered
            ToolTip.text: "Call Plugin is mandatory for this feature."
        }
    }

    AddStat_Dialog {
        id: stateDialog
        states: accessCode_model
    }
}
