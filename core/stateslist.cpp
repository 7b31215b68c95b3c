/*
 * Parses the stored states list and splits a display text at its group marker. For example, "Break
 * >> Lunch" gives group "Break" and label "Lunch", while a text with no marker is its own label
 * and has no group.
 */
#include "stateslist.h"

#include <QJsonDocument>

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

} // namespace StatesList
