#include "data/models/contactcompletionmodel.h"

#include <QStandardItemModel>

Q_GLOBAL_STATIC(QStandardItemModel, s_contactCompletionModel)

QStandardItemModel *contactCompletionModel()
{
    return s_contactCompletionModel();
}
