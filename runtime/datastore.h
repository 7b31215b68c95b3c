#ifndef DATASTORE_H
#define DATASTORE_H

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

class QSettings;
class SecretVault;

// The process-wide settings store, addressed by group and key. Every write
// announces itself with the writer's tag so readers can skip their own writes.
class DataStore : public QObject
{
    Q_OBJECT
public:
    static DataStore *instance(const QString &organization, const QString &application, QObject *parent);
    // The store created by instance(), or nullptr before that and after its destruction.
    static DataStore *current();
    ~DataStore() override;

    void reopen(const QString &organization, const QString &application, QObject *parent);

    void setKey(const char *key);
    void setIV(const char *iv);
    // Reads the token cipher's key and IV from group "security" of the current
    // store (system-wide file as fallback); creates and stores them when absent.
    bool loadCipherKeys();
    QByteArray key() const { return m_key; }
    QByteArray iv() const { return m_iv; }

    QByteArray encrypt(QByteArray plain);
    QByteArray decrypt(QByteArray cipher);

    QString fileName() const;
    // Settings whose values are kept sealed on disk, as "group/key".
    static bool isSecret(const QString &groupName, const QString &keyName);

signals:
    // Signals 0-3 and slots 4-7: the order is part of the plugin contract.
    void dataChanged(QVariant groupName, QVariant keyName, QVariant modifiedBy);
    void multipleDataChanged(QVariant groupName, QVariant modifiedBy);
    void keyValueChanged(QString groupName, QString keyName, QString modifiedBy);
    void pageValueChanged(QString groupName, QString modifiedBy);

public slots:
    QVariant getData(QString groupName, QString keyName);
    QVariantMap getGroupData(QString groupName);
    void writeInfo(QString groupName, QString keyName, QVariant info, QString modifiedBy);
    void writeGroupInfo(QString groupName, QVariantMap info, QString modifiedBy);

private:
    DataStore(const QString &organization, const QString &application, QObject *parent);
    void open(const QString &organization, const QString &application, QObject *parent);
    void persist();
    QVariant readRaw(const QString &path) const;
    // False, with an Error logged, when a secret cannot be sealed and must not be written.
    bool toStored(const QString &path, const QVariant &value, QVariant *stored);
    QVariant fromStored(const QString &path, const QVariant &value);

    QSettings *m_settings = nullptr;
    QByteArray m_key;
    QByteArray m_iv;
    std::unique_ptr<SecretVault> m_vault;
};

#endif // DATASTORE_H
