import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import Corvalent.DataStorage 1.0
import "../js/qProvisioning.js" as Provisioning

// The login screen: the provisioning server's address and the credentials (or
// the system login), then the request's progress, a failure with retry, or the
// choice of a profile.
Page {
    id: provisioningPage
    objectName: "provisioningPage"

    Material.theme: Material.Light
    Material.accent: Material.LightBlue

    property string provisioningIp_text: ""
    property int loginType_index: 0
    property string username_text: ""
    property string password_text: ""
    property bool rememberMe_checked: true
    property string status_text: ""
    property string classId: "Provisioning_QML"
    property string dataStorePageName: "LoginCredentials"
    property DataStorage dataStore: DataStorage {}
    property ListModel accountProfileList: ListModel {}
    // Set by the window: application-wide shortcuts act only while it is shown.
    property bool windowShown: false

    signal provisioningRequest(variant ip, variant agentId, variant password, int type)
    signal selectProfile(int accountIndex)
    signal closeProvisioning()
    signal showMainWindow()

    function initializeQml() {
        loadGroupData(dataStorePageName)
    }

    function loadGroupData(pageName) {
        Provisioning.saveDataToPropery(pageName, dataStore.getGroupData(pageName))
    }

    function provisioningResponse(state, code, message, extraInfo) {
        Provisioning.updateStatus(state, code, message, extraInfo)
    }

    Timer {
        id: showOndrelTimer
        objectName: "showOndrelTimer"
        interval: 3000
        repeat: false
        onTriggered: {
            provisioningPage.closeProvisioning()
            provisioningPage.showMainWindow()
        }
    }

    Loader {
        id: prov_Loader
        objectName: "prov_Loader"
        anchors.fill: parent
        asynchronous: true
        source: "qrc:/pages/loginPage.qml"
    }
}
