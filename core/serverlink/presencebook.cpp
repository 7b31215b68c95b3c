/*
 * Keeps colleagues' presence in two places: the user-status registry entry of each known number,
 * and the label and text of the rows in the contact completion model. update writes both for one
 * number, and updateList applies it to each server roster entry. fill rebuilds the model from the
 * contact list and add appends one added contact; both take a row's first label from the registry.
 * Rows carry the number, name and label in user roles, so update can rebuild a row's text.
 */
#include "serverlink/presencebook.h"

#include "data/models/contactcompletionmodel.h"
#include "presence/userstatus.h"
#include "presence/userstatusregistry.h"
#include "protocol/buswords.h"
#include "serverlink/servermessages.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardItemModel>
#include <QVariantMap>

namespace {

// Display text for an unknown presence; presenceLabel turns exactly this text into an empty label.
const QString UnknownPresence = QStringLiteral("Unknown");
// A contact added singly shows this until its presence is known.
const QString UnknownAddedPresence = QStringLiteral("Unknown   ");

// Server state codes 101 to 999 are all stored as 101; for example, "205" becomes 101 and "3"
// stays 3.
constexpr int ServerStateCodeFloor = 101;
constexpr int ServerStateCodeCeiling = 999;

enum CompletionRole { NumberRole = Qt::UserRole + 1, NameRole = Qt::UserRole + 2, PresenceRole = Qt::UserRole + 3 };

QString key(const char *word)
{
    return QLatin1String(word);
}

QString textAt(const QJsonObject &object, const char *name)
{
    return object.value(key(name)).toString();
}

QString presenceLabel(const QString &displayText)
{
    return displayText == UnknownPresence ? QString() : displayText;
}

// Contact numbers are compared as 64-bit integers, so a long phone number
// keeps its identity; text that is not a number counts as 0.
qint64 numberKey(const QString &numberText)
{
    return numberText.toLongLong();
}

QString completionText(const QString &name, const QString &numberText, const QString &label)
{
    // For example, name "Ann", number "1001" and label "Away" give "Ann (1001) Away"; an empty
    // label leaves a trailing space.
    return name + QStringLiteral(" (") + numberText + QStringLiteral(") ") + label;
}

QStandardItem *completionItem(const QString &name, const QString &numberText, const QString &label)
{
    auto *item = new QStandardItem(completionText(name, numberText, label));
    item->setData(numberText, NumberRole);
    item->setData(name, NameRole);
    item->setData(label, PresenceRole);
    return item;
}

QString registeredPresence(const QString &numberText, const QString &fallback)
{
    const UserStatus *status = userStatusRegistry()->find(UserStatusRegistry::keyOf(numberText));
    return status ? status->getDispState() : fallback;
}

} // namespace

void PresenceBook::updateList(const QJsonArray &agents)
{
    for (const QJsonValue &value : agents) {
        const QJsonObject agent = value.toObject();
        update(textAt(agent, ServerMessages::Id), textAt(agent, ServerMessages::DisplayState),
               textAt(agent, ServerMessages::State));
    }
}

void PresenceBook::update(const QString &numberText, const QString &displayText, const QString &stateCode)
{
    const qint32 number = UserStatusRegistry::keyOf(numberText);
    // A number whose registry key is 0 is not looked up, but its model rows are still updated
    // below.
    if (number != 0) {
        if (UserStatus *status = userStatusRegistry()->find(number)) {
            // A state code that is not a number reads as 0 and is stored as 0.
            const int code = stateCode.toInt();
            const bool serverCode = code >= ServerStateCodeFloor && code <= ServerStateCodeCeiling;
            status->setState(serverCode ? ServerStateCodeFloor : code);
            status->setDispState(displayText);
        }
    }
    const QString label = presenceLabel(displayText);
    const qint64 wanted = numberKey(numberText);
    QStandardItemModel *model = contactCompletionModel();
    // Every row with the same number is updated, not just the first one. A number text that is not
    // a number matches every row whose number is not one either, because both key to 0.
    for (int row = 0; row < model->rowCount(); ++row) {
        QStandardItem *item = model->item(row);
        const QString rowNumber = item->data(NumberRole).toString();
        if (numberKey(rowNumber) != wanted)
            continue;
        item->setData(label, PresenceRole);
        item->setText(completionText(item->data(NameRole).toString(), rowNumber, label));
    }
}

void PresenceBook::fill(const QVariantList &contacts)
{
    QList<QStandardItem *> rows;
    for (const QVariant &value : contacts) {
        const QVariantMap contact = value.toMap();
        const QVariantList numbers = contact.value(key(AgentBus::CallNumbers)).toList();
        if (numbers.isEmpty())
            continue;
        const QString numberText = numbers.first().toString();
        const QString label = presenceLabel(registeredPresence(numberText, UnknownPresence));
        rows.append(completionItem(contact.value(key(AgentBus::Name)).toString(), numberText, label));
    }
    QStandardItemModel *model = contactCompletionModel();
    // The new rows are built first, then the model is emptied and refilled. A contact with no
    // numbers is left out, and only its first number is used.
    model->setRowCount(0);
    model->invisibleRootItem()->appendRows(rows);
}

void PresenceBook::add(const QString &contactInfo)
{
    const QJsonObject contact = QJsonDocument::fromJson(contactInfo.toUtf8()).object();
    if (textAt(contact, AgentBus::Action) != key(AgentBus::AddAction))
        return;
    const QJsonArray numbers =
        contact.value(key(AgentBus::ContactData)).toObject().value(key(AgentBus::CallNumbers)).toArray();
    if (numbers.isEmpty())
        return;
    const QString numberText = numbers.first().toString();
    // Unlike fill, an added contact with no registry entry keeps the padded unknown text as its
    // label, since presenceLabel only blanks the exact unknown text.
    const QString label = presenceLabel(registeredPresence(numberText, UnknownAddedPresence));
    contactCompletionModel()->appendRow(completionItem(textAt(contact, AgentBus::Name), numberText, label));
}
