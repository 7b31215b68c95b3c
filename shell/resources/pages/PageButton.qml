import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

// A settings-page button that both Quick renderers draw the same: a plain fill instead of
// the raised one (the software renderer cannot draw the elevation), texts as written. Dark
// text: a dialog's button box would colour it with the accent, unreadable on the fill.
Button {
    id: control
    font.capitalization: Font.MixedCase
    Material.foreground: Material.color(Material.Grey, Material.Shade900)
    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 36
        radius: 2
        color: !control.enabled ? "#eeeeee" : control.down ? Material.color(Material.LightBlue, Material.Shade200)
                                                             : Material.color(Material.LightBlue, Material.Shade100)
    }
}
