#ifndef CALLHISTORYMODEL_H
#define CALLHISTORYMODEL_H

#include "data/models/sqllistmodel.h"

// Call records of table CallHistory, newest first. The database does not create
// that table, so on its files this model stays empty and its operations fail.
class CallHistoryModel : public SqlListModel
{
    Q_OBJECT
public:
    explicit CallHistoryModel(QObject *parent = nullptr);

    Q_INVOKABLE bool saveCallHistory(QString name, QString number, QString callType, QString startTime,
                                     QString account, QString comment, QString duration);
    Q_INVOKABLE bool clearHistory();
    Q_INVOKABLE void searchHistory(QString callType);
};

#endif // CALLHISTORYMODEL_H
