import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3 as Dialogs
import QtQuick.Layouts 1.15
import Corvalent.QmlUtility 1.0
import "../js/screenPopRule.js" as Rule

// Adds a screen-pop rule or edits one, and can hand it to the screen-pop engine for a test run.
PageDialog {
    id: editor
    objectName: "ruleEditor"
    width: Math.min(parent.width - 20, 620)
    height: Math.min(parent.height - 20, 640)
    title: editRow < 0 ? "Add Screen Pop" : "Edit Screen Pop"

    // The page's rule model; the row being edited, or -1 when adding.
    property var rules
    property int editRow: -1
    property string popupType: ""
    property string webPop: "Browser"
    property var channelTypes: Rule.ChannelTypes
    property var eventTypes: Rule.eventsOf(Rule.ChannelTypes[0])
    readonly property bool testEnabled: !(popupType === "web" && (webPop === "webview" || webPop === "Homepage"))
    readonly property bool complete: nameField.text.trim() !== "" && popupType !== ""

    QmlUtility { id: utility }

    function selectChannel(channel, storedEvent) {
        channelTypes = Rule.withStored(Rule.ChannelTypes, channel)
        channelCombo.currentIndex = Math.max(0, channelTypes.indexOf(channel))
        var events = Rule.eventsOf(channelCombo.currentText)
        eventTypes = channelCombo.currentText === channel ? Rule.withStored(events, storedEvent) : events
        eventCombo.currentIndex = Math.max(0, eventTypes.indexOf(storedEvent))
    }

    function openToAdd() {
        editRow = -1
        nameField.text = ""
        urlField.text = ""
        pathField.text = ""
        argumentsField.text = ""
        popupType = ""
        webPop = "Browser"
        open()
    }

    function openToEdit(row) {
        var rule = rules.get(row)
        editRow = row
        nameField.text = rule.name !== undefined ? rule.name : ""
        selectChannel(rule.channel_type, rule.event_type)
        conditionField.text = rule.pop_condition !== undefined ? rule.pop_condition : ""
        popupType = rule.popup_type === "web" || rule.popup_type === "app" ? rule.popup_type : ""
        webPop = rule.web_pop !== undefined ? rule.web_pop : "Browser"
        var command = rule.command !== undefined ? rule.command : ""
        urlField.text = popupType === "web" ? command : ""
        pathField.text = popupType === "app" ? command : ""
        argumentsField.text = rule.arguments !== undefined ? rule.arguments : ""
        enableBox.checked = rule.is_enabled === true || rule.is_enabled === "true"
        open()
    }

    function rule() {
        return Rule.ordered({
            "is_enabled": enableBox.checked,
            "name": nameField.text.trim(),
            "channel_type": channelCombo.currentText,
            "event_type": eventCombo.currentText,
            "popup_type": popupType,
            "web_pop": webPop,
            "command": popupType === "web" ? urlField.text : pathField.text.trim(),
            "arguments": argumentsField.text.trim(),
            "pop_condition": conditionField.text.trim()
        })
    }

    function store() {
        if (editRow < 0)
            rules.append(rule())
        else
            rules.set(editRow, rule())
        close()
        Qt.callLater(settingRoot.restartEngine)
    }

    function cancel() {
        close()
        if (editRow >= 0)
            Qt.callLater(settingRoot.restartEngine)
    }

    function showPlaceholders(field) {
        placeholders.target = field
        placeholders.open()
    }

    // A small framed button: flat, a lone "?" or "\u25BE" read as stray text, not as a button.
    component FramedButton: ToolButton {
        id: framed
        implicitWidth: 32
        implicitHeight: 32
        background: Rectangle {
            radius: 2
            color: framed.down ? "#e0e0e0" : "transparent"
            border.color: "#bdbdbd"
        }
    }

    component HelpButton: FramedButton {
        property string help
        text: "?"
        ToolTip.visible: pressed
        ToolTip.text: help
    }

    // Beside the field it fills.
    component PlaceholderButton: FramedButton {
        property var field
        text: "\u25BE"
        onClicked: editor.showPlaceholders(field)
    }

    contentItem: Flickable {
        id: formScroller
        objectName: "ruleFormScroller"
        contentHeight: form.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        // Shown whenever the form is taller than the dialog: the rows below the fold must be findable.
        ScrollBar.vertical: ScrollBar {
            objectName: "ruleFormBar"
            policy: formScroller.contentHeight > formScroller.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        ColumnLayout {
            id: form
            width: formScroller.width - 14
            spacing: 6

            Label { text: "Screen Pop Name: <font color='red'>*</font>"; textFormat: Text.StyledText }
            TextField { id: nameField; objectName: "ruleNameField"; Layout.fillWidth: true }

            GridLayout {
                columns: 2
                Label { text: "Channel Type " }
                PageComboBox {
                    id: channelCombo
                    objectName: "channelCombo"
                    model: editor.channelTypes
                    Layout.fillWidth: true
                    onActivated: {
                        editor.eventTypes = Rule.eventsOf(currentText)
                        eventCombo.currentIndex = 0
                    }
                }
                Label { text: "Item State " }
                PageComboBox {
                    id: eventCombo
                    objectName: "eventCombo"
                    model: editor.eventTypes
                    Layout.fillWidth: true
                }
            }

            RowLayout {
                Label { text: "Condition expression " }
                HelpButton {
                    objectName: "conditionHelp"
                    help: "Write an expression such as '2+2==4'. It is evaluated when the event occurs, and the pop "
                          + "happens only when it is true.\nValues: integers, decimals, strings and booleans; string "
                          + "literals in single quotes; SIP headers as variables, written as the header name in double "
                          + "curly braces, e.g. {{X-Custom_Header}}.\nOperators, from highest to lowest precedence: "
                          + "( ), unary - and !; * / %; + - (also joins strings); < > <= >=; == !=; &&; ||."
                }
            }
            RowLayout {
                TextArea {
                    id: conditionField
                    objectName: "conditionField"
                    Layout.fillWidth: true
                    wrapMode: TextArea.Wrap
                }
                PlaceholderButton { objectName: "conditionPlaceholders"; field: conditionField }
            }

            GroupBox {
                title: "<b>Action<font color='red'>*</font></b>"
                Layout.fillWidth: true

                ColumnLayout {
                    anchors.fill: parent

                    RowLayout {
                        RadioButton {
                            objectName: "urlRadio"
                            text: "Launch URL:"
                            checked: editor.popupType === "web"
                            onClicked: editor.popupType = "web"
                        }
                        HelpButton {
                            help: "Opens the URL when the event occurs. Placeholders, SIP headers included (written "
                                  + "like {{X-Custom_Header}}), are replaced with the call's data."
                        }
                        RadioButton {
                            objectName: "appRadio"
                            text: "Launch Application:"
                            checked: editor.popupType === "app"
                            onClicked: editor.popupType = "app"
                        }
                        HelpButton {
                            help: "Starts an application: an absolute path to an executable, or to a file that "
                                  + "opens in its default application. Command-line arguments may hold placeholders."
                        }
                    }

                    ColumnLayout {
                        visible: editor.popupType === "web"
                        Layout.fillWidth: true
                        RowLayout {
                            Layout.fillWidth: true
                            TextArea {
                                id: urlField
                                objectName: "urlField"
                                Layout.fillWidth: true
                                wrapMode: TextArea.Wrap
                            }
                            PlaceholderButton { objectName: "urlPlaceholders"; field: urlField }
                        }
                        // Wraps at a narrow dialog rather than cutting the last choice.
                        Flow {
                            objectName: "popupOnRow"
                            Layout.fillWidth: true
                            Label { text: "Popup On:"; height: externalBrowser.height; verticalAlignment: Text.AlignVCenter }
                            RadioButton {
                                id: externalBrowser
                                objectName: "externalBrowserRadio"
                                text: "External Browser"
                                checked: editor.webPop === "ext_Browser"
                                onClicked: editor.webPop = "ext_Browser"
                            }
                            RadioButton {
                                objectName: "sessionViewRadio"
                                text: "Session Page View"
                                checked: editor.webPop === "webview"
                                onClicked: editor.webPop = "webview"
                            }
                            RadioButton {
                                objectName: "homeViewRadio"
                                text: "Home Page View"
                                checked: editor.webPop === "Homepage"
                                onClicked: editor.webPop = "Homepage"
                            }
                        }
                    }

                    GridLayout {
                        visible: editor.popupType === "app"
                        columns: 3
                        Layout.fillWidth: true
                        Label { text: "Path" }
                        TextArea {
                            id: pathField
                            objectName: "pathField"
                            Layout.fillWidth: true
                            wrapMode: TextArea.Wrap
                        }
                        PageButton {
                            objectName: "browseButton"
                            text: "Browse"
                            onClicked: {
                                // The widget dialog takes its folder only once it is open.
                                fileDialog.open()
                                fileDialog.folder = "file:///"
                            }
                        }
                        Label { text: "Arguments" }
                        TextArea {
                            id: argumentsField
                            objectName: "argumentsField"
                            Layout.fillWidth: true
                            wrapMode: TextArea.Wrap
                        }
                        PlaceholderButton { objectName: "argumentsPlaceholders"; field: argumentsField }
                    }
                }
            }

            CheckBox {
                id: enableBox
                objectName: "enableRuleBox"
                text: "Enable this screen pop ?"
                checked: true
            }
        }
    }

    footer: DialogButtonBox {
        PageButton {
            objectName: "testRuleButton"
            text: "Test"
            enabled: editor.testEnabled
            onClicked: settingRoot.screenPopTest(JSON.stringify(editor.rule()))
        }
        PageButton {
            objectName: "storeRuleButton"
            text: editor.editRow < 0 ? "Add" : "Update"
            enabled: editor.complete
            onClicked: editor.store()
        }
        PageButton {
            objectName: "cancelRuleButton"
            text: "Cancel"
            onClicked: editor.cancel()
        }
    }

    Popup {
        id: placeholders
        objectName: "placeholderList"
        property var target
        modal: true
        anchors.centerIn: parent
        width: 220
        height: 500
        // Drawn here: the style's own background vanishes under the software renderer.
        background: Rectangle {
            color: "white"
            border.color: "#9e9e9e"
            radius: 2
        }
        ListView {
            anchors.fill: parent
            clip: true
            model: Rule.Placeholders
            delegate: ItemDelegate {
                objectName: "placeholderEntry"
                width: ListView.view.width
                text: modelData.text
                onClicked: {
                    placeholders.target.insert(placeholders.target.length, modelData.value)
                    placeholders.close()
                }
            }
        }
    }

    // The path is stored as a local path; the engine reads file URLs too.
    Dialogs.FileDialog {
        id: fileDialog
        objectName: "pathDialog"
        title: "Please choose a file"
        onAccepted: pathField.text = utility.toLocalFile(fileUrl)
    }
}
