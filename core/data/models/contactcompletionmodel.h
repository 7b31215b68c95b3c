#ifndef CONTACTCOMPLETIONMODEL_H
#define CONTACTCOMPLETIONMODEL_H

class QStandardItemModel;

// The process-wide list of contact numbers that every session plugin completes from.
QStandardItemModel *contactCompletionModel();

#endif // CONTACTCOMPLETIONMODEL_H
