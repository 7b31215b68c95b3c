import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../js/screenPopRule.js" as Rule

// Screen Pop: the rules that open a page or start an application on channel events;
// written on Update.
Item {
    id: page
    objectName: "screenPopPage"

    function rules() {
        var list = []
        for (var i = 0; i < screenPop_model.count; ++i)
            list.push(Rule.ordered(screenPop_model.get(i)))
        return list
    }

    function save() {
        dataStore.writeGroupInfo("screen_popup", {"screen_popup": JSON.stringify(rules())}, settingRoot.classId)
        settingRoot.pushNotification("ScreenPop page changes saved", false)
    }

    Connections {
        target: settingRoot
        function onSaveButtonPressed() { page.save() }
        function onResetButtonPressed() { settingRoot.loadGroupData("screen_popup") }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 8

        Label { text: "Popup a webpage or an application for certain event triggers"; font.bold: true }
        Label { text: "Double click to open existing screen pop" }

        SettingsTable {
            id: table
            objectName: "rulesTable"
            Layout.fillWidth: true
            Layout.fillHeight: true
            model: screenPop_model
            flagOnImage: settingRoot.registered_url
            flagOffImage: settingRoot.unregistered_url
            columns: [
                {"title": "Enabled", "role": "is_enabled", "width": 60, "flag": true},
                {"title": "Name", "role": "name"},
                {"title": "Channel Type", "role": "channel_type"},
                {"title": "Event", "role": "event_type"},
                {"title": "Popup Type", "role": "popup_type"},
                {"title": "Web Pop on", "role": "web_pop"},
                {"title": "Command", "role": "command"},
                {"title": "arguments", "role": "arguments"},
                {"title": "Pop Condition", "role": "pop_condition"}
            ]
            onRowDoubleClicked: editor.openToEdit(row)
        }

        RowLayout {
            PageButton {
                objectName: "addRuleButton"
                text: "Add"
                onClicked: editor.openToAdd()
            }
            PageButton {
                objectName: "deleteRuleButton"
                text: "Delete"
                onClicked: {
                    if (table.currentRow >= 0)
                        screenPop_model.remove(table.currentRow)
                }
            }
        }
    }

    AddScreenPop {
        id: editor
        rules: screenPop_model
    }
}
