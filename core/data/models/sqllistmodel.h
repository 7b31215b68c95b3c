#ifndef SQLLISTMODEL_H
#define SQLLISTMODEL_H

#include <QHash>
#include <QPair>
#include <QSqlTableModel>
#include <QVariantList>

class SQLDataBase;

// A table of the local database as a QML list model: role 256 + i reads column i
// and is named after it. Holds the three kinds of operation the models offer.
class SqlListModel : public QSqlTableModel
{
    Q_OBJECT
public:
    SqlListModel(const QString &table, QObject *parent);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    using FieldValues = QList<QPair<QString, QVariant>>;

    // Appends a row with the given fields and submits it; a refused row leaves
    // the model as it was.
    bool insertFields(const FieldValues &fields);
    // Runs one statement with bound values; selects again when it succeeded.
    bool runStatement(const QString &statement, const QVariantList &values);
    // Sets the filter (empty: all rows) and selects.
    void applyFilter(const QString &filter);

    static QString now();
    static QString newId();

    SQLDataBase *m_database;
};

#endif // SQLLISTMODEL_H
