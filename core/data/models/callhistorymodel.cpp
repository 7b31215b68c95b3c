/*
 * Reads and writes call records in table CallHistory through the SqlListModel base, sorted
 * descending on column index 4.
 */
#include "data/models/callhistorymodel.h"

#include "data/databaseschema.h"
#include "data/sqltext.h"

using namespace DatabaseSchema;

CallHistoryModel::CallHistoryModel(QObject *parent)
    : SqlListModel(QLatin1String(CallHistoryTable), parent)
{
    // Column 4 is a position in the field order, not a name, so the sort follows whichever field
    // sits fifth.
    setSort(4, Qt::DescendingOrder);
    select();
}

bool CallHistoryModel::saveCallHistory(QString name, QString number, QString callType, QString startTime,
                                       QString account, QString comment, QString duration)
{
    return insertFields({{QLatin1String(Name), name},
                         {QLatin1String(Number), number},
                         {QLatin1String(CallType), callType},
                         {QLatin1String(StartTime), startTime},
                         {QLatin1String(Account), account},
                         {QLatin1String(Comment), comment},
                         {QLatin1String(Duration), duration}});
}

bool CallHistoryModel::clearHistory()
{
    // There is no WHERE clause, so every row is deleted. The empty list means no bound values.
    return runStatement(QStringLiteral("DELETE FROM CallHistory"), {});
}

void CallHistoryModel::searchHistory(QString callType)
{
    // An empty type clears the filter and shows all rows. Otherwise SqlText::contains builds the
    // match on callType.
    applyFilter(callType.isEmpty() ? QString() : SqlText::contains(QLatin1String(CallType), callType));
}
