/*
 * Keeps contact groups in table Group. Ids are new UUIDs, and groups created here always carry
 * isFromProv 0. getData reports a single row as JSON without going through the list.
 */
#include "data/models/groupmodel.h"

#include "data/databaseschema.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>

using namespace DatabaseSchema;

GroupModel::GroupModel(QObject *parent)
    : SqlListModel(QLatin1String(GroupTable), parent)
{
    select();
}

bool GroupModel::saveGroup(QString name)
{
    return insertFields({{QLatin1String(GroupId), newId()}, {QLatin1String(Name), name}, {QLatin1String(IsFromProv), 0}});
}

bool GroupModel::updateGroup(QString id, QString name)
{
    // GROUP is an SQL keyword, so the table name is quoted.
    return runStatement(QStringLiteral("UPDATE \"Group\" SET name = ? WHERE group_id = ?"), {name, id});
}

bool GroupModel::deleteGroup(QString id)
{
    // Contact has no foreign key on group_id, so this leaves the group's contacts in place;
    // deleteContactsByGroup removes them.
    return runStatement(QStringLiteral("DELETE FROM \"Group\" WHERE group_id = ?"), {id});
}

QString GroupModel::getData()
{
    QJsonObject group;
    QSqlQuery query(QSqlDatabase::database());
    // There is no ORDER BY, so SQLite decides which row comes first; values are sent as text.
    if (query.exec(QStringLiteral("SELECT group_id,name,isFromProv FROM 'Group' ")) && query.next()) {
        group.insert(QLatin1String(GroupId), query.value(0).toString());
        group.insert(QLatin1String(Name), query.value(1).toString());
        group.insert(QLatin1String(IsFromProv), query.value(2).toString());
    } else {
        group.insert(QLatin1String(GroupId), false);
    }
    return QString::fromUtf8(QJsonDocument(group).toJson(QJsonDocument::Compact));
}
