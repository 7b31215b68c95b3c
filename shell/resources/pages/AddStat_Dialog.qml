import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3 as Dialogs
import QtQuick.Layouts 1.15

// Adds an agent state to the states table, or edits one; two rows never share an order.
PageDialog {
    id: dialog
    objectName: "stateDialog"
    title: editRow < 0 ? "Add Status" : "Edit Status"

    // The table's model; the row being edited, or -1 when adding.
    property var states
    property int editRow: -1

    function openToAdd() {
        editRow = -1
        nameField.text = ""
        enumField.text = ""
        numberField.text = ""
        open()
    }

    function openToEdit(row) {
        var state = states.get(row)
        editRow = row
        orderBox.value = parseInt(state.order, 10) || 1
        nameField.text = state.status_text !== undefined ? state.status_text : ""
        enumField.text = state.state_enum !== undefined ? state.state_enum : ""
        numberField.text = state.status_number !== undefined ? state.status_number : ""
        open()
    }

    function orderTaken(order) {
        for (var i = 0; i < states.count; ++i) {
            if (i !== editRow && parseInt(states.get(i).order, 10) === order)
                return true
        }
        return false
    }

    function accept_() {
        if (orderTaken(orderBox.value)) {
            orderWarning.open()
            return
        }
        var state = {
            "order": String(orderBox.value),
            "status_text": nameField.text.trim(),
            "state_enum": enumField.text.trim(),
            "status_number": numberField.text.trim()
        }
        if (editRow < 0)
            states.append(state)
        else
            states.set(editRow, state)
        close()
    }

    GridLayout {
        columns: 2
        Label { text: "Order:" }
        SpinBox { id: orderBox; objectName: "orderBox"; from: 1; to: 100; editable: true }
        Label { text: "Status Name:  " }
        TextField { id: nameField; objectName: "statusNameField"; Layout.preferredWidth: 220 }
        Label { text: "State Enum:  " }
        TextField { id: enumField; objectName: "stateEnumField"; Layout.preferredWidth: 220 }
        Label { text: "Status Number:  " }
        TextField { id: numberField; objectName: "statusNumberField"; Layout.preferredWidth: 220 }
    }

    footer: DialogButtonBox {
        PageButton {
            objectName: "stateOkButton"
            text: dialog.editRow < 0 ? "  Ok  " : "Update"
            enabled: nameField.text !== ""
            onClicked: dialog.accept_()
        }
        PageButton {
            objectName: "stateCancelButton"
            text: "Cancel"
            onClicked: dialog.close()
        }
    }

    Dialogs.MessageDialog {
        id: orderWarning
        objectName: "orderWarning"
        title: "Warning"
        icon: Dialogs.StandardIcon.Warning
        text: "<font color='black'>Order already exist. Please change the order </font>"
    }
}
