import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import Corvalent.Controls 1.0
import Corvalent.SqlModels 1.0

// The contact manager's dock: the contact list and the item history.
Page {
    id: contactHomePlugin
    objectName: "contactHomePlugin"

    Material.accent: Material.LightBlue

    property ContactsModel contactsModel: ContactsModel {}
    property ItemHistoryModel itemHistoryModel: ItemHistoryModel {}

    // Read by the plugin: the agent's actions that leave the page.
    signal initiateCall(string sipUri)
    signal initiateChat(string chatid)
    signal initiateEmail(string emailid)
    signal initiateSm(string smid)
    signal contactChanged(string contact)

    // Called by the plugin after it stored an item-history row.
    function onRefreshContacts() {
        itemHistoryModel.select()
    }

    header: TabBar {
        id: tabBar
        objectName: "tabBar"
        PlainTab {
            objectName: "contactsTab"
            text: "Contacts"
        }
        PlainTab {
            objectName: "historyTab"
            text: "History"
        }
    }

    StackLayout {
        anchors.fill: parent
        currentIndex: tabBar.currentIndex

        ContactList {
            contactsModel: contactHomePlugin.contactsModel
            onInitiateCall: contactHomePlugin.initiateCall(number)
            onInitiateChat: contactHomePlugin.initiateChat(chatId)
            onInitiateEmail: contactHomePlugin.initiateEmail(emailId)
            onInitiateSm: contactHomePlugin.initiateSm(smId)
            onContactChanged: contactHomePlugin.contactChanged(contact)
        }

        ItemHistory {
            contactsModel: contactHomePlugin.contactsModel
            itemHistoryModel: contactHomePlugin.itemHistoryModel
            onInitiateCall: contactHomePlugin.initiateCall(number)
            onContactAdded: tabBar.currentIndex = 0
        }
    }
}
