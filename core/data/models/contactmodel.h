#ifndef CONTACTMODEL_H
#define CONTACTMODEL_H

#include "data/models/sqllistmodel.h"

// Phone contacts of table Contacts, by name. The database does not create that
// table, so on its files this model stays empty and its operations fail.
class ContactModel : public SqlListModel
{
    Q_OBJECT
public:
    explicit ContactModel(QObject *parent = nullptr);

    Q_INVOKABLE bool saveContact(QString number, QString name, QString group_id);
    Q_INVOKABLE bool updateContact(QString contactId, QString number, QString name, QString group_id,
                                   QString isFromProv);
    Q_INVOKABLE bool deleteContact(QString contactId);
    Q_INVOKABLE bool deleteContactsByGroup(QString group_id);
    Q_INVOKABLE QString getContactDetail(QString number);
    Q_INVOKABLE void search(QString contactName);
};

#endif // CONTACTMODEL_H
