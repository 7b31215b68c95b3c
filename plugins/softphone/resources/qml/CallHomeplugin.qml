import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import Corvalent.Controls 1.0
import Corvalent.DataStorage 1.0
import Corvalent.SqlModels 1.0

// The phone dock: account banner, information bar, the dial pad and the instant messages.
Page {
    id: home
    objectName: "callHomePage"

    property ConversationModel conversationModel: ConversationModel {}
    property ChatContactModel chatContactModel: ChatContactModel {}
    property DataStorage dataStorage: DataStorage {
        onDatachanged: {
            if (groupName === "general_setting" && keyName === "themeColor" && modifiedBy !== home.classId)
                home.applyTheme()
        }
    }
    property bool accountStatus: false
    property string accstatusText: ""
    property bool imIsActive: false
    property string classId: "Home_qml"
    property string previousCall: ""
    property color priColor: Material.color(Material.Blue, Material.Shade700)

    signal sendMessage(string sipAddress, string name, string message)
    signal initiateCall(string sipuri)
    signal restartSip()
    signal pushNotification(string msg, bool value)
    signal notifyInBar(string message)
    signal hideNotifyBar()
    signal gotoChat(string contactName, string contactNumber, string contactId)

    Material.accent: Material.LightBlue

    function onAccountStatus(status, statusText) {
        accountStatus = status
        accstatusText = statusText
        if (status)
            restartButton.enabled = true
    }

    function onFocusPhoneField() {
        numberField.forceActiveFocus()
    }

    function picColor() {
        var colors = ["#fc7303", "#2cab59", "#2c54ab", "#a12a85", "#a12a48", "#a12a9d", "#622aa1", "#2a6ba1",
                      "#9ba12a", "#31ccb7", "#53ade6", "#1f2e59", "#7ca305", "#d63c3a"]
        return colors[Math.floor(Math.random() * colors.length)]
    }

    function applyTheme() {
        var color = dataStorage.getData("general_setting", "themeColor")
        if (color !== undefined && String(color).length > 0)
            priColor = String(color)
    }

    // Dials the field's text; `keepText` leaves it in the field.
    function dialField(keepText) {
        var number = numberField.text.trim()
        if (number.length > 0) {
            initiateCall(number)
            previousCall = number
            tabs.currentIndex = 0
        }
        if (!keepText)
            numberField.text = ""
    }

    function speedDial(key) {
        var stored = dataStorage.getData("call", "speed_dial")
        if (stored === undefined || stored === null)
            return
        var dial
        try {
            dial = JSON.parse(String(stored))
        } catch (e) {
            return
        }
        if (dial && Object.prototype.hasOwnProperty.call(dial, key))
            initiateCall(String(dial[key]))
    }

    function newMessage(sipAddress, name, message) {
        var address = String(sipAddress)
        var display = String(name).length > 0 ? String(name) : address
        var showing = imIsActive && conversationModel.recipient === address && tabs.currentIndex === 1
        if (!showing) {
            pushNotification("New message from " + display, false)
            notifyInBar("You have new message from " + display)
        }
        if (!conversationModel.saveMessage(display, "Me", address, String(message))) {
            chatContactModel.saveChatContact(display, address, "1", picColor())
            conversationModel.saveMessage(display, "Me", address, String(message))
        }
        chatContactModel.updateMessageSeen(address, "1")
        chatContactModel.updateLastConversationTime(address)
    }

    onNotifyInBar: {
        infoBar.text = message
        infoBar.opacity = 1
        infoBar.visible = true
    }
    onHideNotifyBar: infoBar.visible = false
    onGotoChat: {
        chatContactModel.saveChatContact(contactName, contactNumber, "0", picColor())
        tabs.currentIndex = 1
        imStack.push("qrc:/call/resource/qml/Conversation.qml",
                      {"home": home, "contactNumber": contactNumber, "contactName": contactName, "contactId": contactId})
    }

    Component.onCompleted: applyTheme()

    Shortcut {
        sequence: "Alt+N"
        context: Qt.WindowShortcut
        onActivated: home.onFocusPhoneField()
    }
    Shortcut {
        sequence: "Alt+L"
        context: Qt.WindowShortcut
        onActivated: home.initiateCall(home.previousCall)
    }
    Shortcut {
        sequence: "Alt+I"
        context: Qt.WindowShortcut
        onActivated: home.dialField(true)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Pane {
            objectName: "accountBanner"
            Layout.fillWidth: true
            visible: !home.accountStatus
            Material.background: "#fdecea"
            ColumnLayout {
                anchors.fill: parent
                Label {
                    objectName: "accountBannerTitle"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: qsTr("Could not enable your account")
                    font.bold: true
                    color: "#b71c1c"
                }
                Label {
                    Layout.fillWidth: true
                    text: home.accstatusText
                    textFormat: Text.StyledText
                    wrapMode: Text.Wrap
                }
                PhoneButton {
                    id: restartButton
                    objectName: "restartButton"
                    text: qsTr("Restart Phone")
                    onClicked: {
                        enabled = false
                        home.restartSip()
                    }
                }
            }
        }

        Label {
            id: infoBar
            objectName: "infoBar"
            Layout.fillWidth: true
            visible: false
            padding: 8
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            background: Rectangle { color: "#e3f2fd" }
            Behavior on opacity { NumberAnimation { duration: 1000 } }
            MouseArea {
                anchors.fill: parent
                onClicked: {
                    infoBar.opacity = 0.2
                    hideTimer.start()
                }
            }
            Timer {
                id: hideTimer
                interval: 1000
                onTriggered: home.hideNotifyBar()
            }
        }

        TabBar {
            id: tabs
            objectName: "tabs"
            Layout.fillWidth: true
            enabled: home.accountStatus
            PlainTab { text: qsTr("Dial") }
            PlainTab { text: qsTr("IM Chat") }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex

            ScrollView {
                clip: true
                contentWidth: availableWidth
            ColumnLayout {
                width: parent.width
                spacing: 2
                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: 8
                    spacing: 6
                    TextField {
                        id: numberField
                        objectName: "numberField"
                        Layout.fillWidth: true
                        placeholderText: qsTr("Enter number")
                        focus: true
                        // The clear button sits inside the field: the dock is narrow.
                        rightPadding: clearButton.width
                        onAccepted: home.dialField(false)
                        ToolButton {
                            id: clearButton
                            objectName: "clearButton"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            implicitWidth: 32
                            implicitHeight: 32
                            padding: 4
                            icon.source: "qrc:/call/resource/icons/backspace.png"
                            icon.width: 20
                            icon.height: 20
                            icon.color: "transparent"
                            focusPolicy: Qt.NoFocus
                            onClicked: numberField.text = ""
                        }
                    }
                    AbstractButton {
                        objectName: "callButton"
                        implicitWidth: 44
                        implicitHeight: 44
                        padding: 10
                        onClicked: home.dialField(false)
                        background: Rectangle {
                            radius: width / 2
                            color: parent.down ? Qt.darker(home.priColor, 1.2) : home.priColor
                        }
                        contentItem: Image {
                            source: "qrc:/call/resource/icons/phone_white.png"
                            fillMode: Image.PreserveAspectFit
                            sourceSize: Qt.size(24, 24)
                        }
                    }
                }
                RowLayout {
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    PhoneButton {
                        objectName: "redialButton"
                        text: qsTr("Redial")
                        onClicked: {
                            numberField.text = home.previousCall
                            home.initiateCall(numberField.text)
                            numberField.text = ""
                        }
                    }
                    PhoneButton {
                        objectName: "imChatButton"
                        text: qsTr("IM Chat")
                        onClicked: {
                            if (numberField.text.length === 0)
                                return
                            home.gotoChat(numberField.text, numberField.text, "")
                            numberField.text = ""
                        }
                    }
                }
                GridLayout {
                    objectName: "keyPad"
                    columns: 3
                    Layout.alignment: Qt.AlignHCenter
                    Repeater {
                        model: [["1", ".,?"], ["2", "abc"], ["3", "def"], ["4", "ghi"], ["5", "jkl"], ["6", "mno"],
                                ["7", "pqrs"], ["8", "tuv"], ["9", "wxyz"], ["*", ""], ["0", ""], ["#", ""]]
                        delegate: Button {
                            objectName: "key" + modelData[0]
                            implicitWidth: 60
                            implicitHeight: 50
                            flat: true
                            text: modelData[0]
                            contentItem: Column {
                                Label {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: modelData[0]
                                    font.pixelSize: 18
                                    color: home.priColor
                                }
                                Label {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: modelData[1]
                                    font.pixelSize: 9
                                    color: "grey"
                                }
                            }
                            property bool longPressed: false
                            onPressed: {
                                longPressed = false
                                pressTimer.restart()
                            }
                            onReleased: pressTimer.stop()
                            onClicked: {
                                if (!longPressed)
                                    numberField.insert(numberField.cursorPosition, modelData[0])
                            }
                            Timer {
                                id: pressTimer
                                interval: 1000
                                onTriggered: {
                                    parent.longPressed = true
                                    home.speedDial(modelData[0])
                                }
                            }
                        }
                    }
                }
            }
            }

            StackView {
                id: imStack
                objectName: "imStack"
                initialItem: ImChatList { home: home }
            }
        }
    }
}
