import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import "../js/qProvisioning.js" as Provisioning

// Login with the provisioning server's address, a user name and a password.
Item {
    id: credentialsView
    objectName: "credentialsView"

    readonly property bool current: provisioningPage.loginType_index === 0
    // A hidden page or the other tab must not log in on a key press elsewhere.
    readonly property bool shortcutsOn: current && provisioningPage.windowShown

    function submit() {
        Provisioning.login(Provisioning.CredentialsLogin)
    }

    onCurrentChanged: if (current) passwordField.forceActiveFocus()
    Component.onCompleted: if (current) passwordField.forceActiveFocus()

    Rectangle {
        anchors.centerIn: parent
        width: parent.width
        height: form.implicitHeight + 40
        radius: 10
        color: "white"

        Column {
            id: form
            anchors.fill: parent
            anchors.margins: 20
            spacing: 10

            TextField {
                id: ipField
                objectName: "credentialsIpField"
                width: parent.width
                placeholderText: "Prov IP"
                selectByMouse: true
                text: provisioningPage.provisioningIp_text
                onTextEdited: provisioningPage.provisioningIp_text = text
                ToolTip.visible: hovered
                ToolTip.text: "Enter Provisioning IP [Alt+I]"
            }
            TextField {
                id: usernameField
                objectName: "usernameField"
                width: parent.width
                placeholderText: "Username"
                selectByMouse: true
                text: provisioningPage.username_text
                onTextEdited: provisioningPage.username_text = text
                ToolTip.visible: hovered
                ToolTip.text: "Enter User Name [Alt+U]"
            }
            TextField {
                id: passwordField
                objectName: "passwordField"
                width: parent.width
                placeholderText: "Password"
                echoMode: TextInput.Password
                selectByMouse: true
                text: provisioningPage.password_text
                onTextEdited: provisioningPage.password_text = text
                ToolTip.visible: hovered
                ToolTip.text: "Enter Password [Alt+P]"
                Keys.onReturnPressed: credentialsView.submit()
                Keys.onEnterPressed: credentialsView.submit()
            }
            Button {
                objectName: "credentialsSubmit"
                width: parent.width
                enabled: provisioningPage.provisioningIp_text !== "" && provisioningPage.username_text !== ""
                         && provisioningPage.password_text !== ""
                Material.background: Material.color(Material.Indigo, Material.Shade700)
                // Drawn here: the style's own background needs OpenGL and vanishes under the software renderer.
                background: Rectangle {
                    implicitHeight: 40
                    radius: 2
                    color: parent.enabled ? (parent.down ? Material.color(Material.Indigo, Material.Shade900)
                                                         : Material.color(Material.Indigo, Material.Shade700))
                                          : "#9e9e9e"
                }
                contentItem: Text {
                    text: "Submit"
                    color: "white"
                    font.bold: true
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                ToolTip.visible: pressed
                ToolTip.text: "[Alt+G]"
                onClicked: credentialsView.submit()
                Keys.onReturnPressed: credentialsView.submit()
                Keys.onEnterPressed: credentialsView.submit()
            }
            CheckBox {
                objectName: "credentialsRememberMe"
                text: "Remember me"
                checked: provisioningPage.rememberMe_checked
                onToggled: provisioningPage.rememberMe_checked = checked
            }
        }
    }

    Shortcut {
        sequence: "Alt+G"
        context: Qt.ApplicationShortcut
        enabled: credentialsView.shortcutsOn
        onActivated: credentialsView.submit()
    }
    Shortcut {
        sequence: "Alt+I"
        context: Qt.ApplicationShortcut
        enabled: credentialsView.shortcutsOn
        onActivated: ipField.forceActiveFocus()
    }
    Shortcut {
        sequence: "Alt+U"
        context: Qt.ApplicationShortcut
        enabled: credentialsView.shortcutsOn
        onActivated: usernameField.forceActiveFocus()
    }
    Shortcut {
        sequence: "Alt+P"
        context: Qt.ApplicationShortcut
        enabled: credentialsView.shortcutsOn
        onActivated: passwordField.forceActiveFocus()
    }
}
