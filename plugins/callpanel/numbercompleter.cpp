#include "numbercompleter.h"

#include "callpanelwords.h"

NumberCompleter::NumberCompleter(QAbstractItemModel *model, QObject *parent)
    : QCompleter(model, parent)
{
    setFilterMode(Qt::MatchContains);
    setCaseSensitivity(Qt::CaseInsensitive);
}

QString NumberCompleter::pathFromIndex(const QModelIndex &index) const
{
    // The number as stored text: leading zeros and "+" must survive.
    return index.data(callpanel::Words::NumberRole).toString();
}
