import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import "../js/qProvisioning.js" as Provisioning

// Login with the provisioning server's address and the operating-system login.
Item {
    id: systemView
    objectName: "systemView"

    readonly property bool current: provisioningPage.loginType_index === 1
    // A hidden page or the other tab must not log in on a key press elsewhere.
    readonly property bool shortcutsOn: current && provisioningPage.windowShown

    function submit() {
        Provisioning.login(Provisioning.SystemLogin)
    }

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
                objectName: "systemIpField"
                width: parent.width
                placeholderText: "Prov IP"
                selectByMouse: true
                text: provisioningPage.provisioningIp_text
                onTextEdited: provisioningPage.provisioningIp_text = text
                ToolTip.visible: hovered
                ToolTip.text: "Provisioning IP [Alt+R]"
                Keys.onReturnPressed: systemView.submit()
                Keys.onEnterPressed: systemView.submit()
            }
            Button {
                id: submitButton
                objectName: "systemSubmit"
                width: parent.width
                enabled: provisioningPage.provisioningIp_text !== ""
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
                ToolTip.visible: hovered
                ToolTip.text: "[Alt+S]"
                onClicked: systemView.submit()
                Keys.onReturnPressed: systemView.submit()
                Keys.onEnterPressed: systemView.submit()
            }
            CheckBox {
                objectName: "systemRememberMe"
                text: "Remember me"
                checked: provisioningPage.rememberMe_checked
                onToggled: provisioningPage.rememberMe_checked = checked
            }
        }
    }

    Shortcut {
        sequence: "Enter"
        context: Qt.WindowShortcut
        enabled: systemView.shortcutsOn
        onActivated: systemView.submit()
    }
    Shortcut {
        sequence: "Alt+S"
        context: Qt.ApplicationShortcut
        enabled: systemView.shortcutsOn
        onActivated: systemView.submit()
    }
    Shortcut {
        sequence: "Alt+R"
        context: Qt.ApplicationShortcut
        enabled: systemView.shortcutsOn
        onActivated: ipField.forceActiveFocus()
    }
}
