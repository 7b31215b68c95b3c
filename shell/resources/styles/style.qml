pragma Singleton
import QtQuick 2.15
import QtQuick.Controls.Material 2.15

// Colours shared by the program's pages.
QtObject {
    property color gradient_1: Material.color(Material.Grey, Material.Shade200)
    property color gradient_2: Material.color(Material.Grey, Material.Shade700)
    property color background: "white"
    property color headerColor: Material.color(Material.Grey, Material.Shade800)
    property color minTabColor: "#c2c2c2"
    property color menuColor: "#c2c2c2"
    property color contentColor: "white"
    property color tabColor: Material.color(Material.Grey, Material.Shade800)
    property color tabColor2: Material.color(Material.Grey, Material.Shade700)
    property color chatColor: "#d7e0ed"
    property color chatAuthor: Material.color(Material.Grey, Material.Shade400)
    property color chatRecipient: Material.color(Material.BlueGrey, Material.Shade400)
    property color accentColor: "#1e3351"
    property color avtarColor: Material.color(Material.BlueGrey, Material.Shade200)
    property color priColor

    signal colorChanged()

    onPriColorChanged: colorChanged()
}
