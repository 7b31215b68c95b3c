import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.XmlListModel 2.15
import Corvalent.QmlUtility 1.0

// Plugin Manager: the installed components as the maintenance tool lists them.
Item {
    id: page
    objectName: "pluginManagerPage"

    QmlUtility { id: utility }

    XmlListModel {
        id: components
        objectName: "componentsModel"
        source: utility.fromLocalFile(settingRoot.dirPath + "/components.xml")
        query: "/Packages/Package"
        XmlRole { name: "Title"; query: "Title/string()" }
        XmlRole { name: "Description"; query: "Description/string()" }
        XmlRole { name: "Version"; query: "Version/string()" }
        XmlRole { name: "LastUpdateDate"; query: "LastUpdateDate/string()" }
        XmlRole { name: "InstallDate"; query: "InstallDate/string()" }
        onStatusChanged: {
            if (status === XmlListModel.Error)
                console.warn("The component list cannot be read: " + errorString())
        }
    }

    function componentInfo() {
        var text = ""
        for (var i = 0; i < components.count; ++i) {
            var row = components.get(i)
            text += "Title : " + row.Title + "\n"
            text += "Version : " + row.Version + "\n"
            text += "Install Date : " + row.InstallDate + "\n"
            text += "Last Update Date : " + row.LastUpdateDate + "\n"
            text += "-".repeat(57) + "\n"
        }
        return text
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20

        SettingsTable {
            objectName: "componentsTable"
            Layout.fillWidth: true
            Layout.fillHeight: true
            model: components
            columns: [
                {"title": "Title", "role": "Title", "width": 200, "tipRole": "Description"},
                {"title": "Version", "role": "Version", "width": 80},
                {"title": "Install Date", "role": "InstallDate", "width": 100},
                {"title": "Last Update Date", "role": "LastUpdateDate", "width": 150}
            ]
        }

        PageButton {
            objectName: "copyInfoButton"
            text: " Copy info to clipboard "
            onClicked: settingRoot.copyToClipboard(page.componentInfo())
        }
    }
}
