#ifndef ITEMHISTORYMODEL_H
#define ITEMHISTORYMODEL_H

#include "data/models/sqllistmodel.h"

// The history of offered items (table ItemHistory), newest first.
class ItemHistoryModel : public SqlListModel
{
    Q_OBJECT
public:
    explicit ItemHistoryModel(QObject *parent = nullptr);

    Q_INVOKABLE bool clearHistory();
    Q_INVOKABLE void searchHistory(QString item_type);

public slots:
    // Fails for an item_uuid already stored (it is the key).
    bool saveItemHistory(QString cust_name, QString cust_id, QString item_uuid, QString item_type,
                         QString item_sub_type, QString start_time, QString duration, QString origin_name,
                         QString comment);
};

#endif // ITEMHISTORYMODEL_H
