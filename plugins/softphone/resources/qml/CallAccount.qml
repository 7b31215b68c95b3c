import QtQuick 2.15
import QtQuick.Controls 1.4 as Controls1
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import Corvalent.DataStorage 1.0
import "../js/CallHomePlugin_Js.js" as CallJs

// "SIP Account": the agent's SIP accounts, managed through the phone controller.
Item {
    id: callAccount
    objectName: "callAccountPage"

    signal addAccount(string sipUser, string sipPass, string sipDomain, string displayName, string proxyAddr,
                      bool registerNow, string natMethod, int priority, string accountName, int timeout)
    signal updateAccount(int accountIndex, string sipUser, string sipPass, string sipDomain, string displayName,
                         string proxyAddr, string natMethod, int priority, string accountName, int timeout)
    signal registerAccount(int accountIndex)
    signal unregisterAccount(int accountIndex)
    signal deleteAccount(int accountIndex)
    signal setDefaultAccount(int accountIndex)
    signal restartSip()

    readonly property string classId: "callAccount_qml"
    property bool loaded: false
    property bool autoSwitch: true
    // The account list as the controller publishes it: no password in it.
    property string accountsJson: "[]"
    property alias accountModel: accounts

    function loadAccounts(json) {
        accountsJson = String(json)
        CallJs.loadCallAccountPage(callAccount, "sip_account", accountsJson)
    }

    function initializeQml() {
        CallJs.loadCallAccountPage(callAccount, "sip_account", accountsJson)
        CallJs.loadCallAccountPage(callAccount, "auto_switch_account", store.getData("call", "auto_switch_account"))
        loaded = true
    }

    function restartFrame() {
        if (typeof settingRoot !== "undefined")
            settingRoot.restartEngine()
    }

    function warn(message) {
        warning.text = message
        warning.open()
    }

    // A copy of the row's account: the model is refilled whenever the controller reports.
    function accountAt(row) {
        var list = []
        try {
            list = JSON.parse(accountsJson)
        } catch (e) {
            return null
        }
        return Array.isArray(list) && row >= 0 && row < list.length ? list[row] : null
    }

    // The dialog changes nothing until Save: the account stays registered meanwhile.
    function editAccount(row) {
        var account = accountAt(row)
        if (account)
            accountDialog.editContact(row, account, true)
    }

    function act(action) {
        var row = table.currentRow
        var account = accountAt(row)
        if (!account)
            return
        if (action === "default") {
            if (account.default_account)
                return warn(qsTr("Already set as default"))
            if (!account.current_status)
                return warn("The account is not registered.\nAccount should be registered before settting it to default.")
            setDefaultAccount(row)
            restartFrame()
        } else if (action === "register") {
            if (account.current_status)
                return warn(qsTr("Already Registered"))
            registerAccount(row)
            restartFrame()
        } else if (action === "unregister") {
            unregisterAccount(row)
            restartFrame()
        } else if (action === "view") {
            accountDialog.editContact(row, account, false)
        } else if (action === "edit") {
            editAccount(row)
        } else if (action === "delete") {
            unregisterAccount(row)
            deleteAccount(row)
            restartFrame()
        }
    }

    Component.onCompleted: {
        if (typeof settingRoot !== "undefined") {
            settingRoot.resetButtonState = false
            settingRoot.saveButtonState = false
        }
    }
    Component.onDestruction: {
        if (typeof settingRoot !== "undefined") {
            settingRoot.resetButtonState = true
            settingRoot.saveButtonState = true
        }
    }

    ListModel { id: accounts }

    DataStorage {
        id: store
        onDatachanged: {
            if (groupName === "call" && keyName === "auto_switch_account")
                CallJs.loadCallAccountPage(callAccount, "auto_switch_account", store.getData("call", "auto_switch_account"))
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10

        RowLayout {
            CheckBox {
                objectName: "autoSwitchBox"
                text: qsTr("Account auto switching")
                checked: callAccount.autoSwitch
                onToggled: {
                    callAccount.autoSwitch = checked
                    if (callAccount.loaded)
                        store.writeInfo("call", "auto_switch_account", checked, callAccount.classId)
                }
            }
            Item { Layout.fillWidth: true }
            PhoneButton {
                objectName: "addAccountButton"
                text: qsTr("Add Account")
                onClicked: accountDialog.createAccount()
            }
            PhoneButton {
                objectName: "restartPhoneButton"
                text: qsTr("Restart Phone")
                onClicked: callAccount.restartSip()
            }
        }

        Controls1.TableView {
            id: table
            objectName: "accountTable"
            Layout.fillWidth: true
            Layout.fillHeight: true
            model: accounts
            Controls1.TableViewColumn { role: "default_account"; title: qsTr("Default"); width: 60
                delegate: Image {
                    fillMode: Image.PreserveAspectFit
                    source: styleData.value ? "qrc:/call/resource/icons/checked.png" : ""
                }
            }
            Controls1.TableViewColumn { role: "name"; title: qsTr("Account Name"); width: 120 }
            Controls1.TableViewColumn { role: "user_id"; title: qsTr("User ID"); width: 90 }
            Controls1.TableViewColumn { role: "domain"; title: qsTr("Domain"); width: 110 }
            Controls1.TableViewColumn { role: "display_name"; title: qsTr("Display Name"); width: 110 }
            Controls1.TableViewColumn { role: "current_status"; title: qsTr("Status"); width: 60
                delegate: Image {
                    fillMode: Image.PreserveAspectFit
                    source: styleData.value ? "qrc:/call/resource/icons/checked.png"
                                            : "qrc:/call/resource/icons/cancel.png"
                }
            }
            Controls1.TableViewColumn { role: "status_text"; title: qsTr("Status text"); width: 110 }
            Controls1.TableViewColumn { role: "priority"; title: qsTr("Priority"); width: 60 }
            itemDelegate: Text {
                text: styleData.value === undefined ? "" : String(styleData.value)
                textFormat: Text.PlainText
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
            }
            // The menu waits out a double-click, which edits the row instead.
            onClicked: menuDelay.restart()
            onDoubleClicked: {
                menuDelay.stop()
                callAccount.editAccount(row)
            }
        }
    }

    Timer {
        id: menuDelay
        interval: Qt.styleHints.mouseDoubleClickInterval
        onTriggered: contextMenu.popup()
    }

    PhoneMenu {
        id: contextMenu
        objectName: "accountMenu"
        MenuItem { text: qsTr("Set as default"); onTriggered: callAccount.act("default") }
        MenuItem { text: qsTr("Register"); onTriggered: callAccount.act("register") }
        MenuItem { text: qsTr("Unregister"); onTriggered: callAccount.act("unregister") }
        MenuItem { text: qsTr("View account"); onTriggered: callAccount.act("view") }
        MenuItem { text: qsTr("Edit account"); onTriggered: callAccount.act("edit") }
        MenuItem { text: qsTr("Delete account"); onTriggered: callAccount.act("delete") }
    }

    PhoneDialog {
        id: warning
        objectName: "accountWarning"
        property alias text: warningText.text
        title: qsTr("Warning")
        standardButtons: Dialog.Ok
        Label { id: warningText; textFormat: Text.PlainText }
    }

    AddAccount {
        id: accountDialog
        page: callAccount
    }
}
