/*
 * Reads the stored states list and splits a state's display text at the group marker; for example,
 * "Break >> Lunch" gives group "Break" and label "Lunch".
 */
#include "serverlink/stateslist.h"

#include <QJsonDocument>
#include <QMap>

namespace StatesList {

QJsonObject parse(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

bool isGrouped(const QString &statusText)
{
    return statusText.contains(QLatin1String(GroupMarker));
}

QString labelOf(const QString &statusText)
{
    if (!isGrouped(statusText))
        return statusText;
    return statusText.section(QLatin1String(GroupMarker), 1, 1).trimmed();
}

QString groupOf(const QString &statusText)
{
    if (!isGrouped(statusText))
        return {};
    return statusText.section(QLatin1String(GroupMarker), 0, 0).trimmed();
}

QStringList menuOrder(const QJsonObject &list)
{
    QMap<int, QString> ordered;
    // QJsonObject walks its names in text order.
    for (auto it = list.constBegin(); it != list.constEnd(); ++it)
        ordered.insert(it.key().toInt(), it.value().toObject().value(QLatin1String(StatusText)).toString());
    // For example, names "1", "10" and "2", walked in that text order, come out in the order 1, 2,
    // 10.
    return ordered.values();
}

} // namespace StatesList
