#ifndef STATESLIST_H
#define STATESLIST_H

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The agent's states as provisioning and the Status page store them
// ("status"/"states_list"): a JSON object whose members, keyed by an order
// number, hold a display text, the server's code and a quick-dial number.
// A display text "Group >> State" files the state under a group.
namespace StatesList {

constexpr char StatusText[] = "status_text";
constexpr char StateEnum[] = "state_enum";
constexpr char StatusNumber[] = "status_number";
constexpr char GroupMarker[] = ">>";

// The stored text parsed; text that is not a JSON object gives an empty object.
QJsonObject parse(const QString &text);
bool isGrouped(const QString &statusText);
// The state's label: the whole text when it holds no marker, else the text
// between the first marker and the next one, trimmed.
QString labelOf(const QString &statusText);
// The group of a grouped text, trimmed; empty for an ungrouped one.
QString groupOf(const QString &statusText);
// The display texts in menu order: by member name read as a decimal number
// (0 when it is none); of two names with the same number the later one in
// name order is kept.
QStringList menuOrder(const QJsonObject &list);

} // namespace StatesList

#endif // STATESLIST_H
