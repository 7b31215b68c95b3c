/*
 * Records each handled item once, keyed by its uuid, and lists the items newest first with an
 * optional substring filter on item_type. Inserts go through insertFields. Clearing is a single
 * DELETE, which the base class follows with a reload.
 */
#include "data/models/itemhistorymodel.h"

#include "data/databaseschema.h"
#include "data/sqltext.h"

using namespace DatabaseSchema;

ItemHistoryModel::ItemHistoryModel(QObject *parent)
    : SqlListModel(QLatin1String(ItemHistoryTable), parent)
{
    // Column 7 is start_time in the ItemHistory definition, so rows follow the order of the start
    // time text.
    setSort(7, Qt::DescendingOrder);
    select();
}

bool ItemHistoryModel::saveItemHistory(QString cust_name, QString cust_id, QString item_uuid, QString item_type,
                                       QString item_sub_type, QString start_time, QString duration,
                                       QString origin_name, QString comment)
{
    // item_uuid fills both the key id and the item_uuid column; chan_sub_type is never set and
    // stays null.
    return insertFields({{QLatin1String(Id), item_uuid},
                         {QLatin1String(CustName), cust_name},
                         {QLatin1String(CustId), cust_id},
                         {QLatin1String(ItemUuid), item_uuid},
                         {QLatin1String(ItemType), item_type},
                         {QLatin1String(ItemSubType), item_sub_type},
                         {QLatin1String(ItemStartTime), start_time},
                         {QLatin1String(Duration), duration},
                         {QLatin1String(OriginName), origin_name},
                         {QLatin1String(Comment), comment}});
}

bool ItemHistoryModel::clearHistory()
{
    return runStatement(QStringLiteral("DELETE FROM ItemHistory"), {});
}

void ItemHistoryModel::searchHistory(QString item_type)
{
    // An empty type shows all rows.
    applyFilter(item_type.isEmpty() ? QString() : SqlText::contains(QLatin1String(ItemType), item_type));
}
