#ifndef NUMBERCOMPLETER_H
#define NUMBERCOMPLETER_H

#include <QCompleter>

class QAbstractItemModel;

// Completes a number field against the program's completion model: rows are
// matched anywhere in their text, and the picked row gives its number.
class NumberCompleter : public QCompleter
{
    Q_OBJECT
public:
    NumberCompleter(QAbstractItemModel *model, QObject *parent);

    QString pathFromIndex(const QModelIndex &index) const override;
};

#endif // NUMBERCOMPLETER_H
