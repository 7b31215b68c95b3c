import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Dialogs 1.3 as Dialogs
import QtQuick.Layouts 1.15
import Corvalent.DataStorage 1.0
import "../js/CallHomePlugin_Js.js" as CallJs

// "SIP Settings": the softphone's keys of group "call", written on Update.
Page {
    id: callSettings
    objectName: "callSettingsPage"

    signal pushNotification(string msg, bool value)
    signal restartSip()

    readonly property string classId: "callSetting_qml"
    property bool debug: false
    property var changes: ({})
    property bool restartNeeded: false
    property bool loading: false
    // Set by the plugin: changed settings wait for the last call to end.
    property bool restartPending: false

    property string sip_port: "5060"
    property string allow_dial_string: ""
    property string remove_dial_string: "[-`~!@#$%^&()_+=|:;<>,.?/{}'\"\\[\\]\\\\\u00E2\u20AC\u201D\u00C2\u00AB\u00BB]"
    property string transport: "UDP"
    property string siplogLevel_index: "5"
    property bool siplog_checked: false
    property string stun_server: ""
    property string turn_server: ""
    property string turn_user_name: ""
    property bool rport: false
    property bool srtp: false
    property string tlsCaFile_text: ""
    property string tlsClientCertFile_text: ""
    property string tlsPrivKeyFile_text: ""
    property bool verifyTlsServCert_checked: false
    property bool qos_checked: false
    property bool forwardCustSipHead_checked: true
    property bool transfer_call_info: false
    property bool enableEchoCancellation_checked: false
    property string voiceMailNumber_value: "4000"
    property string sd2SipAddr_text: ""
    property string sd3SipAddr_text: ""
    property string sd4SipAddr_text: ""
    property string sd5SipAddr_text: ""
    property string sd6SipAddr_text: ""
    property string sd7SipAddr_text: ""
    property string sd8SipAddr_text: ""
    property string sd9SipAddr_text: ""
    property string sd0SipAddr_text: ""
    property string sdaSipAddr_text: ""
    property string sdsSipAddr_text: ""

    // Keys the page shows; stored passwords are never read into the page.
    readonly property var pageKeys: ["sip_port", "allow_dial_string", "remove_dial_string", "transport",
        "siplogLevel_index", "siplog_checked", "stun_server", "turn_server", "turn_user_name", "rport", "srtp",
        "tlsCaFile_text", "tlsClientCertFile_text", "tlsPrivKeyFile_text", "verifyTlsServCert_checked",
        "qos_checked", "forwardCustSipHead_checked", "transfer_call_info", "enableEchoCancellation_checked",
        "speed_dial"]
    readonly property var restartKeys: ["sip_port", "transport", "siplogLevel_index", "siplog_checked",
        "stun_server", "turn_server", "turn_user_name", "turn_password", "tlsCaFile_text",
        "tlsClientCertFile_text", "tlsPrivKeyFile_text", "verifyTlsServCert_checked"]

    Material.accent: Material.LightBlue

    function cache(key, value) {
        var next = changes
        next[key] = value
        changes = next
        if (restartKeys.indexOf(key) >= 0)
            restartNeeded = true
    }

    function loadKey(key) {
        var value = store.getData("call", key)
        if (value !== undefined && value !== null)
            CallJs.alterQmljs(callSettings, key, value)
    }

    function initializeQml() {
        loading = true
        for (var i = 0; i < pageKeys.length; ++i)
            loadKey(pageKeys[i])
        turnPassword.text = ""
        loading = false
        changes = {}
        restartNeeded = false
    }

    function showRestartPending(pending) {
        restartPending = pending === true
    }

    function writeChanges() {
        for (var key in changes)
            store.writeInfo("call", key, changes[key], classId)
    }

    function update() {
        if (restartNeeded) {
            restartWarning.open()
            return
        }
        writeChanges()
        for (var key in changes)
            pushNotification("SIP Settings is updated.", false)
    }

    DataStorage {
        id: store
        onDatachanged: {
            if (groupName !== "call" || modifiedBy === callSettings.classId)
                return
            if (callSettings.pageKeys.indexOf(String(keyName)) >= 0)
                callSettings.loadKey(String(keyName))
        }
        onMultipleDatachanged: {
            if (groupName === "call" && modifiedBy !== callSettings.classId)
                callSettings.initializeQml()
        }
    }

    Connections {
        target: typeof settingRoot !== "undefined" ? settingRoot : null
        ignoreUnknownSignals: true
        function onSaveButtonPressed() { callSettings.update() }
        function onResetButtonPressed() { callSettings.initializeQml() }
    }

    onSip_portChanged: cache("sip_port", sip_port)
    onAllow_dial_stringChanged: cache("allow_dial_string", allow_dial_string)
    onRemove_dial_stringChanged: cache("remove_dial_string", remove_dial_string)
    onTransportChanged: cache("transport", transport)
    onSiplogLevel_indexChanged: cache("siplogLevel_index", siplogLevel_index)
    onSiplog_checkedChanged: cache("siplog_checked", siplog_checked)
    onStun_serverChanged: cache("stun_server", stun_server)
    onTurn_serverChanged: cache("turn_server", turn_server)
    onTurn_user_nameChanged: cache("turn_user_name", turn_user_name)
    onRportChanged: cache("rport", rport)
    onSrtpChanged: cache("srtp", srtp ? "Enabled" : "Disabled")
    onTlsCaFile_textChanged: cache("tlsCaFile_text", tlsCaFile_text)
    onTlsClientCertFile_textChanged: cache("tlsClientCertFile_text", tlsClientCertFile_text)
    onTlsPrivKeyFile_textChanged: cache("tlsPrivKeyFile_text", tlsPrivKeyFile_text)
    onVerifyTlsServCert_checkedChanged: cache("verifyTlsServCert_checked", verifyTlsServCert_checked)
    onQos_checkedChanged: cache("qos_checked", qos_checked)
    onForwardCustSipHead_checkedChanged: cache("forwardCustSipHead_checked", forwardCustSipHead_checked)
    onTransfer_call_infoChanged: cache("transfer_call_info", transfer_call_info)
    onEnableEchoCancellation_checkedChanged: cache("enableEchoCancellation_checked", enableEchoCancellation_checked)

    component LabeledField: RowLayout {
        id: labeled
        property alias label: caption.text
        property alias text: field.text
        property alias validator: field.validator
        property alias echoMode: field.echoMode
        property string toolTip: ""
        signal edited(string value)
        Layout.fillWidth: true
        Label { id: caption; Layout.preferredWidth: 280; wrapMode: Text.Wrap }
        TextField {
            id: field
            Layout.fillWidth: true
            selectByMouse: true
            ToolTip.text: labeled.toolTip
            ToolTip.visible: hovered && labeled.toolTip.length > 0
            onTextEdited: labeled.edited(text)
        }
    }

    component BrowseField: RowLayout {
        property alias label: fileField.label
        property alias text: fileField.text
        property alias toolTip: fileField.toolTip
        signal chosen(string path)
        Layout.fillWidth: true
        LabeledField { id: fileField; onEdited: parent.chosen(value) }
        PhoneButton {
            text: qsTr("Browse")
            onClicked: {
                // The widget dialog takes its folder only once it is open.
                fileDialog.open()
                fileDialog.folder = fileDialog.shortcuts.home
            }
        }
        Dialogs.FileDialog {
            id: fileDialog
            title: qsTr("Please choose a file")
            onAccepted: parent.chosen(CallJs.localPath(fileUrl))
        }
    }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth
        ColumnLayout {
            width: parent.width
            spacing: 8

            Label {
                objectName: "restartPendingNote"
                visible: callSettings.restartPending
                Layout.fillWidth: true
                Layout.margins: 10
                padding: 8
                wrapMode: Text.Wrap
                color: Material.foreground
                background: Rectangle { color: "#fff3cd"; border.color: "#e0c36a"; radius: 2 }
                text: qsTr("A call is in progress: the phone restarts with the changed settings once the last call has ended.")
            }

            GroupBox {
                title: qsTr("SIP Settings")
                Layout.fillWidth: true
                Layout.margins: 10
                ColumnLayout {
                    anchors.fill: parent
                    LabeledField {
                        objectName: "sipPortField"
                        label: qsTr("SIP port to be used (5060 by default) :")
                        text: callSettings.sip_port
                        validator: RegularExpressionValidator { regularExpression: /\d{0,5}/ }
                        onEdited: callSettings.sip_port = value
                    }
                    LabeledField {
                        label: qsTr("Allowed dialing string (regex pattern) : ")
                        text: callSettings.allow_dial_string
                        onEdited: callSettings.allow_dial_string = value
                    }
                    LabeledField {
                        label: qsTr("Remove from dialing string (regex pattern ) : ")
                        text: callSettings.remove_dial_string
                        onEdited: callSettings.remove_dial_string = value
                    }
                    RowLayout {
                        Label { text: qsTr("Protocol (transport) :"); Layout.preferredWidth: 280 }
                        PhoneComboBox {
                            objectName: "transportBox"
                            model: ["UDP", "TCP", "TLS"]
                            currentIndex: Math.max(0, model.indexOf(callSettings.transport))
                            onActivated: callSettings.transport = model[index]
                        }
                    }
                    RowLayout {
                        Label { text: qsTr("SIP log level "); Layout.preferredWidth: 280 }
                        PhoneComboBox {
                            objectName: "logLevelBox"
                            model: ["1", "2", "3", "4", "5"]
                            currentIndex: Math.max(0, model.indexOf(callSettings.siplogLevel_index))
                            onActivated: callSettings.siplogLevel_index = model[index]
                        }
                    }
                    CheckBox {
                        text: qsTr("Log SIP messages")
                        checked: callSettings.siplog_checked
                        onToggled: callSettings.siplog_checked = checked
                    }
                    CheckBox {
                        objectName: "qosBox"
                        text: qsTr("Display quality of service (QOS)")
                        checked: callSettings.qos_checked
                        onToggled: callSettings.qos_checked = checked
                    }
                    CheckBox {
                        text: qsTr("Forward custom SIP headers on call transfer")
                        checked: callSettings.forwardCustSipHead_checked
                        onToggled: callSettings.forwardCustSipHead_checked = checked
                    }
                    CheckBox {
                        text: qsTr("Send caller number on call transfer")
                        ToolTip.visible: hovered
                        ToolTip.text: qsTr("Sends X-CL-NUM with SIP headers on call transfer")
                        checked: callSettings.transfer_call_info
                        onToggled: callSettings.transfer_call_info = checked
                    }
                    CheckBox {
                        text: qsTr("Enable echo cancellation")
                        checked: callSettings.enableEchoCancellation_checked
                        onToggled: callSettings.enableEchoCancellation_checked = checked
                    }
                    Label {
                        text: qsTr("Note: For optimal result, enable echo cancellation only while using speakers and not while on headphones")
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        font.italic: true
                    }
                    PhoneButton {
                        objectName: "speedDialButton"
                        text: qsTr("Speed Dial")
                        onClicked: speedDialDialog.open()
                    }
                }
            }

            GroupBox {
                title: qsTr("NAT and Firewall Traversal")
                Layout.fillWidth: true
                Layout.margins: 10
                ColumnLayout {
                    anchors.fill: parent
                    LabeledField {
                        label: qsTr("STUN server address :")
                        text: callSettings.stun_server
                        onEdited: callSettings.stun_server = value
                    }
                    GroupBox {
                        title: qsTr("TURN Server")
                        Layout.fillWidth: true
                        ColumnLayout {
                            anchors.fill: parent
                            LabeledField {
                                label: qsTr("Address :")
                                text: callSettings.turn_server
                                onEdited: callSettings.turn_server = value
                            }
                            LabeledField {
                                label: qsTr("Username :")
                                text: callSettings.turn_user_name
                                onEdited: callSettings.turn_user_name = value
                            }
                            LabeledField {
                                id: turnPassword
                                objectName: "turnPasswordField"
                                // Starts empty: an empty field keeps the stored password.
                                label: qsTr("Password :")
                                echoMode: TextInput.Password
                                onEdited: {
                                    if (value.length > 0)
                                        callSettings.cache("turn_password", value)
                                }
                            }
                        }
                    }
                    CheckBox {
                        text: qsTr("Use rPort")
                        checked: callSettings.rport
                        onToggled: callSettings.rport = checked
                    }
                }
            }

            GroupBox {
                title: qsTr("Advance settings")
                Layout.fillWidth: true
                Layout.margins: 10
                ColumnLayout {
                    anchors.fill: parent
                    CheckBox {
                        text: qsTr("Enable SRTP ")
                        checked: callSettings.srtp
                        onToggled: callSettings.srtp = checked
                    }
                    BrowseField {
                        label: qsTr("CA list file :")
                        toolTip: qsTr("Certificate of authority (CA) list file.")
                        text: callSettings.tlsCaFile_text
                        onChosen: callSettings.tlsCaFile_text = path
                    }
                    BrowseField {
                        label: qsTr("Client certificate file :")
                        toolTip: qsTr("Public endpoint certificate file, which will be used as a client-side certificate for outgoing TLS connection,\nand server-side certificate for incoming TLS connection.")
                        text: callSettings.tlsClientCertFile_text
                        onChosen: callSettings.tlsClientCertFile_text = path
                    }
                    BrowseField {
                        label: qsTr("Private key file :")
                        toolTip: qsTr("The optional private key of the endpoint certificate to be used.")
                        text: callSettings.tlsPrivKeyFile_text
                        onChosen: callSettings.tlsPrivKeyFile_text = path
                    }
                    CheckBox {
                        text: qsTr("Verify TLS server certificate ")
                        checked: callSettings.verifyTlsServCert_checked
                        onToggled: callSettings.verifyTlsServCert_checked = checked
                    }
                }
            }
        }
    }

    PhoneDialog {
        id: restartWarning
        objectName: "restartWarning"
        title: qsTr("Warning")
        standardButtons: Dialog.Save | Dialog.Cancel
        Label {
            textFormat: Text.StyledText
            text: "Settings have been changed. <br/> Phone will restart. <br/> Please login after restart. "
        }
        onAccepted: {
            callSettings.writeChanges()
            callSettings.restartSip()
        }
        onRejected: callSettings.initializeQml()
    }

    PhoneDialog {
        id: speedDialDialog
        objectName: "speedDialDialog"
        title: qsTr("Configure Voice mail and Speed Dial")
        standardButtons: Dialog.Ok | Dialog.Cancel
        readonly property var fields: [["Speed Dial 1", "voiceMailNumber_value", "1"], ["Speed Dial 2", "sd2SipAddr_text", "2"],
            ["Speed Dial 3", "sd3SipAddr_text", "3"], ["Speed Dial 4", "sd4SipAddr_text", "4"],
            ["Speed Dial 5", "sd5SipAddr_text", "5"], ["Speed Dial 6", "sd6SipAddr_text", "6"],
            ["Speed Dial 7", "sd7SipAddr_text", "7"], ["Speed Dial 8", "sd8SipAddr_text", "8"],
            ["Speed Dial 9", "sd9SipAddr_text", "9"], ["Speed Dial 0", "sd0SipAddr_text", "0"],
            ["Speed Dial #", "sdaSipAddr_text", "#"], ["Speed Dial *", "sdsSipAddr_text", "*"]]
        // Two fields a row: twelve rows would not fit the settings window's default height.
        GridLayout {
            columns: 2
            columnSpacing: 24
            Repeater {
                model: speedDialDialog.fields
                delegate: RowLayout {
                    Label { text: modelData[0]; Layout.preferredWidth: 90 }
                    TextField {
                        objectName: "speedDialField"
                        Layout.preferredWidth: 170
                        selectByMouse: true
                        text: callSettings[modelData[1]]
                        validator: modelData[2] === "1" ? digitsOnly : null
                        onTextEdited: {
                            callSettings[modelData[1]] = text
                            callSettings.cache(modelData[1], text)
                        }
                    }
                }
            }
        }
        RegularExpressionValidator { id: digitsOnly; regularExpression: /\d*/ }
        onAccepted: {
            var dial = {}
            for (var i = 0; i < fields.length; ++i)
                dial[fields[i][2]] = callSettings[fields[i][1]]
            store.writeInfo("call", "speed_dial", JSON.stringify(dial), "setting_qml")
        }
    }
}
