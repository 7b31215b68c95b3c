#include "data/models/contactcompletionmodel.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStandardItemModel>

QStandardItemModel *contactCompletionModel()
{
    // Owned by the application, not by the exit handlers: the completers that
    // watch it must hear of its end while the widgets still exist.
    static QPointer<QStandardItemModel> s_model;
    if (!s_model)
        s_model = new QStandardItemModel(QCoreApplication::instance());
    return s_model;
}
