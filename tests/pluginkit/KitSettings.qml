import QtQuick 2.15
import QtQuick.Controls 2.15

// The settings page that the kit's home plugins offer.
Label {
    objectName: "kitSettingsPage"
    text: "Settings page of the test plugin kit"
    padding: 20
}
