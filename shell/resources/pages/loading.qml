import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

// Shown while a settings page is being rebuilt.
Item {
    BusyIndicator {
        anchors.centerIn: parent
        width: 75
        height: 75
        running: true
        Material.accent: Material.Indigo
    }
}
