#include "contactdirectory.h"

#include "contactswords.h"
#include "protocol/buswords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>

namespace contacts {

namespace {

// Older rows hold a channel as one string; readers get a list of strings.
QJsonObject withChannelLists(QJsonObject data)
{
    for (const char *channel : {AgentBus::CallNumbers, Words::EmailChannel, Words::ChatChannel, Words::SmChannel}) {
        const QJsonValue value = data.value(QLatin1String(channel));
        if (value.isString())
            data.insert(QLatin1String(channel), QJsonArray{value});
    }
    return data;
}

} // namespace

QVariantList ContactDirectory::read(const QSqlDatabase &database, QString *error)
{
    QVariantList contacts;
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("SELECT contact_name, contact_data FROM Contact"))) {
        *error = query.lastError().text();
        return contacts;
    }
    while (query.next()) {
        QJsonObject contact = withChannelLists(QJsonDocument::fromJson(query.value(1).toByteArray()).object());
        contact.insert(QLatin1String(AgentBus::Name), query.value(0).toString());
        contacts.append(QVariant(contact));
    }
    return contacts;
}

} // namespace contacts
