import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import Setting_Model 1.0
import Corvalent.DataStorage 1.0
import "js/qSetting.js" as Setting

// The settings frame: a drawer with the list of settings pages, a loader for the
// chosen page and the values the pages share. The pages read and write the
// properties below by name.
Page {
    id: settingRoot
    objectName: "settingFrame"

    Material.theme: Material.Light
    Material.accent: Material.LightBlue

    property string classId: "setting_qml"
    property bool firstTimePageLoad: true
    property bool statusCode: true
    property bool resetButtonState: true
    property bool saveButtonState: true
    property bool debug: false
    property string dirPath
    property bool useOpengl: true
    property var txAMstate
    property string txAMcolor: "green"

    property string playbackDevice_index
    property string captureDevice_index
    property string ringDevice_index
    property string ringTone_index
    property int ringVolume_value: 80
    property int micVolume_value: 80
    property int receptionVolume_value: 80
    property bool alsoRing_checked: false
    property string alsoRing_index
    property int secRingVolume_value
    property bool ringBacktone_checked: false

    property int logLevel_index
    property string stateChangePath_text
    property bool enableStatusChecked: false
    property bool enablePresenceChecked: false
    property bool autoCloseSession_checked: false
    property bool autoAccept_checked: false
    property bool swicthSession_checked: false
    property bool enAdvSetting_checked: false
    property bool disAdvSettingPage_checked: false
    property bool disAutoAnswer_checked: false
    property bool showOffDia_checked: true
    property string theme_index
    property string themeColor: "blue"
    property string registered_url: "qrc:/icon/checked.png"
    property string unregistered_url: "qrc:/icon/cancel.png"

    signal rescanAudioDevices()
    signal changeRingState(int ringState, string audioFile)
    signal screenPopTest(variant jsonData)
    signal reconectStateServer()
    signal closeSettings()
    signal pushNotification(string msg, bool value)
    signal saveButtonPressed()
    signal resetButtonPressed()
    signal showSettings()
    signal copyToClipboard(string txt)

    function provisioningResponse(state, code, message, extra) {
        Setting.provisioningResponse(state)
    }

    function agentManConnState(state) {
        Setting.agentManConnState(state)
    }

    function loadGroupData(group) {
        Setting.loadGroupData(group)
    }

    function loadData(group, key) {
        Setting.loadData(group, key)
    }

    // Rebuilds the current page with the values loaded since.
    function restartEngine() {
        statusCode = false
        statusCode = true
    }

    Component.onCompleted: {
        dirPath = CurDirPath
        useOpengl = Use_OpenGl
    }

    DataStorage {
        id: dataStore
        onDatachanged: Setting.onKeyChanged(groupName, keyName, modifiedBy)
        onMultipleDatachanged: Setting.onGroupChanged(groupName, modifiedBy)
    }

    ListModel { id: accessCode_model; objectName: "accessCode_model" }
    ListModel { id: screenPop_model; objectName: "screenPop_model" }
    ListModel { id: enabledCodec_model; objectName: "enabledCodec_model" }
    ListModel { id: availableCodec_model; objectName: "availableCodec_model" }
    ListModel { id: playBackDevice_model; objectName: "playBackDevice_model" }
    ListModel { id: captureDevice_model; objectName: "captureDevice_model" }
    ListModel { id: ringDevice_model; objectName: "ringDevice_model" }
    ListModel { id: ringTone_model; objectName: "ringTone_model" }
    ListModel {
        id: logLevel_model
        objectName: "logLevel_model"
        ListElement { text: "Trace" }
        ListElement { text: "Debug" }
        ListElement { text: "Info" }
        ListElement { text: "Warn" }
        ListElement { text: "Error" }
        ListElement { text: "Fatal" }
    }

    header: ToolBar {
        objectName: "settingsHeader"
        Material.background: Material.color(Material.LightBlue, Material.Shade700)
        // Drawn here: the style's own background vanishes under the software renderer.
        background: Rectangle {
            implicitHeight: 48
            color: Material.color(Material.LightBlue, Material.Shade700)
        }

        RowLayout {
            anchors.fill: parent

            ToolButton {
                objectName: "menuButton"
                icon.source: "qrc:/icon/baseline_menu_white_24dp.png"
                icon.color: "transparent"
                ToolTip.visible: hovered
                ToolTip.text: "Menu"
                onClicked: drawer.open()
            }
            Label {
                objectName: "pageTitle"
                text: pageList.currentItem ? pageList.currentItem.text : "Basic Settings"
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 20
                elide: Label.ElideRight
                Layout.fillWidth: true
            }
            ToolButton {
                objectName: "resetButton"
                visible: resetButtonState
                icon.source: "qrc:/icon/light/baseline_replay_white_24dp.png"
                icon.color: "transparent"
                ToolTip.visible: hovered
                ToolTip.text: "Reset"
                onClicked: settingRoot.resetButtonPressed()
            }
            ToolButton {
                objectName: "updateButton"
                visible: saveButtonState
                icon.source: "qrc:/icon/round_done_outline_white_24dp.png"
                icon.color: "transparent"
                ToolTip.visible: hovered
                ToolTip.text: "Update"
                onClicked: settingRoot.saveButtonPressed()
            }
        }
    }

    Drawer {
        id: drawer
        objectName: "settingsDrawer"
        width: Math.min(settingRoot.width, settingRoot.height) / 3
        height: settingRoot.height
        // Drawn here: the style's own background vanishes under the software renderer.
        background: Rectangle {
            color: "#fafafa"
            Rectangle {
                anchors.right: parent.right
                width: 1
                height: parent.height
                color: "#1f000000"
            }
        }

        ListView {
            id: pageList
            objectName: "pageList"
            anchors.fill: parent
            clip: true
            model: SettingListModel
            delegate: ItemDelegate {
                objectName: "pageEntry"
                width: pageList.width
                text: model.title
                highlighted: ListView.isCurrentItem
                contentItem: Text {
                    text: model.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: {
                    pageList.currentIndex = index
                    pageLoader.source = model.source
                    drawer.close()
                }
            }
        }
    }

    Loader {
        id: pageLoader
        objectName: "pageLoader"
        anchors.fill: parent
        active: statusCode
        source: "qrc:/pages/Multimedia.qml"
        onLoaded: SettingListModel.sendItem(source, item)
    }

    Loader {
        objectName: "busyLoader"
        anchors.fill: parent
        active: !statusCode
        source: "qrc:/pages/loading.qml"
    }

    // A page that cannot be loaded (missing, or broken in a plugin) says so.
    Label {
        objectName: "pageError"
        anchors.centerIn: parent
        visible: pageLoader.status === Loader.Error
        text: "This settings page could not be loaded."
    }
}
