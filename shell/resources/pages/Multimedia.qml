import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Basic Settings: devices, ring tone, volumes, log level and the offer switches. Every
// change is written at once; the frame's Reset and Update have no meaning here.
Flickable {
    id: page
    objectName: "multimediaPage"
    contentHeight: content.implicitHeight + 40
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    // Shown whenever the page is taller than the window: at the window's first size the page
    // ends under the Advanced Settings box, and a bar that shows only while scrolling hides that.
    ScrollBar.vertical: ScrollBar {
        objectName: "multimediaBar"
        policy: page.contentHeight > page.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    }

    Component.onCompleted: {
        settingRoot.resetButtonState = false
        settingRoot.saveButtonState = false
    }
    Component.onDestruction: {
        settingRoot.resetButtonState = true
        settingRoot.saveButtonState = true
    }

    function write(group, key, value) {
        dataStore.writeInfo(group, key, value, settingRoot.classId)
    }

    // Volumes and switches write nothing until the first profile has been loaded, and
    // never a value the store already holds (the frame's own loads set them too).
    function writeLoaded(group, key, value) {
        if (settingRoot.firstTimePageLoad || String(dataStore.getData(group, key)) === String(value))
            return
        write(group, key, value)
    }

    function indexOfText(model, text) {
        for (var i = 0; i < model.count; ++i) {
            if (model.get(i).text === text)
                return i
        }
        return -1
    }

    function selectDevice(key, name) {
        write("multimedia", key, name)
        settingRoot[key] = name
        Qt.callLater(settingRoot.restartEngine)
    }

    component DeviceCombo: PageComboBox {
        property string key
        textRole: "text"
        Layout.fillWidth: true
        currentIndex: Math.max(0, page.indexOfText(model, settingRoot[key]))
        onActivated: page.selectDevice(key, currentText)
    }

    component VolumeRow: RowLayout {
        property string key
        property string label
        Label { text: label; visible: label !== ""; Layout.preferredWidth: 260 }
        SpinBox {
            objectName: key + "_spin"
            from: 0
            to: 100
            editable: true
            value: settingRoot[key]
            onValueModified: settingRoot[key] = value
            onValueChanged: page.writeLoaded("multimedia", key, value)
        }
        Slider {
            objectName: key + "_slider"
            from: 0
            to: 100
            stepSize: 1
            value: settingRoot[key]
            onMoved: settingRoot[key] = Math.round(value)
            Layout.fillWidth: true
        }
    }

    component SwitchBox: CheckBox {
        property string key
        property string property_
        property string tip
        checked: settingRoot[property_]
        ToolTip.visible: tip !== "" && hovered
        ToolTip.text: tip
        onToggled: {
            settingRoot[property_] = checked
            page.writeLoaded("general_setting", key, checked)
        }
    }

    ColumnLayout {
        id: content
        x: 20
        y: 20
        width: page.width - 40
        spacing: 12

        GroupBox {
            title: "<b>Audio</b>"
            Layout.fillWidth: true
            ColumnLayout {
                anchors.fill: parent
                GridLayout {
                    columns: 2
                    Layout.fillWidth: true
                    Label { text: "PlayBack Device" }
                    DeviceCombo { objectName: "playbackDeviceCombo"; key: "playbackDevice_index"; model: playBackDevice_model }
                    Label { text: "Capture Device" }
                    DeviceCombo { objectName: "captureDeviceCombo"; key: "captureDevice_index"; model: captureDevice_model }
                    Label { text: "Ring Device" }
                    DeviceCombo { objectName: "ringDeviceCombo"; key: "ringDevice_index"; model: ringDevice_model }
                    PageButton {
                        objectName: "rescanButton"
                        Layout.columnSpan: 2
                        Layout.alignment: Qt.AlignRight
                        contentItem: Label {
                            text: "  Rescan Audio Devices <img src='qrc:/icon/reload.png'> "
                            textFormat: Text.StyledText
                            verticalAlignment: Text.AlignVCenter
                        }
                        onClicked: settingRoot.rescanAudioDevices()
                    }
                }
                GridLayout {
                    columns: 3
                    Layout.fillWidth: true
                    Label { text: "Ring Volume" }
                    Item { Layout.fillWidth: true }
                    Label { text: "Ring Tone" }
                    VolumeRow { key: "ringVolume_value"; label: ""; Layout.fillWidth: true; Layout.columnSpan: 2 }
                    RowLayout {
                        PageComboBox {
                            id: ringTone
                            objectName: "ringToneCombo"
                            model: ringTone_model
                            textRole: "text"
                            Layout.fillWidth: true
                            Component.onCompleted: {
                                var index = page.indexOfText(model, settingRoot.ringTone_index)
                                if (index < 0) {
                                    settingRoot.ringTone_index = "Toy"
                                    index = Math.max(0, page.indexOfText(model, "Toy"))
                                }
                                currentIndex = index
                            }
                            onActivated: {
                                page.write("multimedia", "ringTone_index", currentText)
                                settingRoot.ringTone_index = currentText
                            }
                        }
                        PageButton {
                            objectName: "testToneButton"
                            contentItem: Label {
                                text: " Test <img src='qrc:/icon/play-arrow.png'> "
                                textFormat: Text.StyledText
                                verticalAlignment: Text.AlignVCenter
                            }
                            onClicked: settingRoot.changeRingState(0, ringTone.currentText)
                        }
                    }
                }
            }
        }

        GroupBox {
            title: "<b>In Call Volume</b>"
            Layout.fillWidth: true
            ColumnLayout {
                anchors.fill: parent
                VolumeRow { key: "micVolume_value"; label: "Transmission Volume(Mic)"; Layout.fillWidth: true }
                VolumeRow { key: "receptionVolume_value"; label: "Reception Volume (Headset/Speaker)"; Layout.fillWidth: true }
                RowLayout {
                    Label { text: "Log Level"; Layout.preferredWidth: 260 }
                    PageComboBox {
                        objectName: "logLevelCombo"
                        model: logLevel_model
                        textRole: "text"
                        currentIndex: settingRoot.logLevel_index
                        onActivated: {
                            settingRoot.logLevel_index = index
                            page.write("general_setting", "log_level", index)
                        }
                    }
                }
            }
        }

        SwitchBox {
            id: advanced
            objectName: "advancedSettingsBox"
            text: "Advanced Settings"
            key: "en_adv_setting"
            property_: "enAdvSetting_checked"
            tip: "Override the default Vexto settings"
            enabled: !settingRoot.disAdvSettingPage_checked
        }

        GroupBox {
            objectName: "advancedGroup"
            Layout.fillWidth: true
            enabled: settingRoot.enAdvSetting_checked && !settingRoot.disAdvSettingPage_checked
            ColumnLayout {
                SwitchBox {
                    objectName: "autoCloseSessionBox"
                    text: "Auto close session  "
                    key: "auto_close_session"
                    property_: "autoCloseSession_checked"
                    tip: "Automatically close the session once session is ended"
                }
                SwitchBox {
                    objectName: "autoAcceptBox"
                    text: "Auto accept offer  "
                    key: "auto_answer"
                    property_: "autoAccept_checked"
                    tip: "Automatically accept the offer"
                    enabled: !settingRoot.disAutoAnswer_checked
                }
                SwitchBox {
                    objectName: "switchSessionBox"
                    text: "Switch session "
                    key: "switch_session"
                    property_: "swicthSession_checked"
                    tip: "On-Offer session changes to new session"
                }
                SwitchBox {
                    objectName: "showOfferDialogBox"
                    text: "Show offer dialog "
                    key: "show_offer_dial"
                    property_: "showOffDia_checked"
                }
            }
        }

        Label {
            text: "Note: In this page changes will take effect immediately"
            font.pixelSize: 13
            font.bold: true
        }
    }
}
