#include "data/models/contactcompletionmodel.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStandardItemModel>

// Owned by the application, so it goes while Qt is still whole: destroyed in an exit
// handler, it told the completers of plugin widgets about it after their toolkit was gone.
QStandardItemModel *contactCompletionModel()
{
    static QPointer<QStandardItemModel> model;
    if (!model)
        model = new QStandardItemModel(QCoreApplication::instance());
    return model;
}
