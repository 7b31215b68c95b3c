import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import Corvalent.Controls 1.0
import "../styles"

// The two ways to log in, one tab each; the tab follows the page's login type.
Page {
    objectName: "loginPage"

    background: Rectangle {
        color: MyStyle.gradient_1
    }

    header: TabBar {
        objectName: "loginTabBar"
        currentIndex: provisioningPage.loginType_index
        onCurrentIndexChanged: provisioningPage.loginType_index = currentIndex
        Material.background: Material.LightBlue
        Material.foreground: "#fafafa"
        Material.accent: "#fafafa"

        PlainTab {
            objectName: "credentialsTab"
            text: "Credentials"
        }
        PlainTab {
            objectName: "systemTab"
            text: "System Login"
        }
    }

    SwipeView {
        objectName: "loginSwipeView"
        anchors.fill: parent
        anchors.margins: 25
        clip: true
        currentIndex: provisioningPage.loginType_index
        onCurrentIndexChanged: provisioningPage.loginType_index = currentIndex

        Loader {
            source: "qrc:/pages/loginWithCredentials.qml"
        }
        Loader {
            source: "qrc:/pages/loginWithSystem.qml"
        }
    }
}
