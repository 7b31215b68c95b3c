#ifndef CONTACTSMODEL_H
#define CONTACTSMODEL_H

#include "data/models/sqllistmodel.h"

#include <QVariant>

class UserStatus;

// The contact manager's contacts (table Contact), by name, and the presence
// objects its contact list shows.
class ContactsModel : public SqlListModel
{
    Q_OBJECT
public:
    explicit ContactsModel(QObject *parent = nullptr);

    Q_INVOKABLE void search(QString contact_name);
    Q_INVOKABLE bool saveContact(QString contact_name, QString group_id, int isFromProv, QVariant contact_data);
    Q_INVOKABLE bool updateContact(QString contact_id, QString contact_name, QString group_id, int isFromProv,
                                   QVariant contact_data);
    Q_INVOKABLE bool deleteContact(QString contact_id);
    // Names a column that table Contact does not have, so it deletes nothing and returns false.
    Q_INVOKABLE bool deleteContacts(QString contact_det_id);
    Q_INVOKABLE bool deleteContactsByGroup(QString group_id);
    Q_INVOKABLE QString getContactDetail(QString contact_id);
    // The registry's presence object of `number`, created (named `name`) on first request.
    Q_INVOKABLE UserStatus *userStatusObj(QString name, QString number);
};

#endif // CONTACTSMODEL_H
