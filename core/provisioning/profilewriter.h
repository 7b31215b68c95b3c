#ifndef PROFILEWRITER_H
#define PROFILEWRITER_H

#include "logtag.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

class DataStore;

// Stores one provisioned account: the agent's settings file and database are
// opened, the account's groups written to the settings store, its RPA script to
// a file, its bookmarks, groups and contacts to the database.
class ProfileWriter
{
public:
    ProfileWriter(DataStore *dataStore, LogTag log);

    // `rtiPorts` are the local web socket ports, stored beside the account.
    void write(const QJsonObject &account, const QVariantMap &rtiPorts);

private:
    QString writeRpaFile(const QJsonObject &rpaScript, const QString &tenant, const QString &agent);
    void writeJsonKey(const char *group, const char *key, const QJsonValue &value);
    void saveBookmarks(const QJsonArray &bookmarks);
    void saveGroupsAndContacts(const QJsonArray &groups);

    DataStore *m_dataStore;
    LogTag m_log;
};

#endif // PROFILEWRITER_H
