#ifndef GROUPMODEL_H
#define GROUPMODEL_H

#include "data/models/sqllistmodel.h"

// Contact groups (table Group).
class GroupModel : public SqlListModel
{
    Q_OBJECT
public:
    explicit GroupModel(QObject *parent = nullptr);

    Q_INVOKABLE bool saveGroup(QString name);
    Q_INVOKABLE bool updateGroup(QString id, QString name);
    Q_INVOKABLE bool deleteGroup(QString id);
    // The first group as JSON text; "group_id" is false when there is none.
    Q_INVOKABLE QString getData();
};

#endif // GROUPMODEL_H
