#ifndef DATASTORAGE_H
#define DATASTORAGE_H

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class DataStore;

// The settings store as QML pages see it: reads, writes and change
// notifications carrying the writer's tag. Every element shares the one store.
class DataStorage : public QObject
{
    Q_OBJECT
public:
    explicit DataStorage(QObject *parent = nullptr);

    // Module "Corvalent.DataStorage" 1.0, type "DataStorage".
    static void registerQmlType();

signals:
    void datachanged(QVariant groupName, QVariant keyName, QVariant modifiedBy);
    void multipleDatachanged(QVariant groupName, QVariant modifiedBy);

public:
    Q_INVOKABLE QVariant getData(QString groupName, QString keyName);
    Q_INVOKABLE QVariantMap getGroupData(QString groupName);
    Q_INVOKABLE void writeInfo(QString groupName, QString keyName, QVariant info, QString modifiedBy);
    Q_INVOKABLE void writeGroupInfo(QString groupName, QVariantMap info, QString modifiedBy);
    Q_INVOKABLE QByteArray encryptData(QByteArray plainText);
    Q_INVOKABLE QByteArray decryptData(QByteArray ciphertext);

private:
    DataStore *m_dataStore;
};

#endif // DATASTORAGE_H
