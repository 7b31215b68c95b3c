/*
 * Gives QML pages access to the shared settings store. Each call hands off to the one DataStore
 * that the constructor looks up by organization and program name. Reads pass through forScript, so
 * stored boolean text becomes a script boolean again. The store's two change signals are passed on
 * under this type's own signal names.
 */
#include "qml/datastorage.h"

#include "datastore.h"
#include "protocol/appidentity.h"

#include <QCoreApplication>
#include <QQmlEngine>

namespace {

// The settings file gives booleans back as text after a restart; in script the
// text "false" would count as true.
QVariant forScript(const QVariant &value)
{
    // Only string values can be stored booleans; numbers, lists and maps go back untouched.
    if (value.userType() != QMetaType::QString)
        return value;
    const QString text = value.toString();
    // Only the exact lowercase words convert, so "True", "1" or "yes" stay text.
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return value;
}

} // namespace

DataStorage::DataStorage(QObject *parent)
    : QObject(parent)
    , m_dataStore(DataStore::instance(QLatin1String(AppIdentity::Organization),
                                      QCoreApplication::applicationName(), QCoreApplication::instance()))
{
    // Both signals are relayed as they come, with the writer's tag, so a page can tell its own
    // writes from others'.
    connect(m_dataStore, &DataStore::dataChanged, this, &DataStorage::datachanged);
    connect(m_dataStore, &DataStore::multipleDataChanged, this, &DataStorage::multipleDatachanged);
}

void DataStorage::registerQmlType()
{
    qmlRegisterType<DataStorage>("Corvalent.DataStorage", 1, 0, "DataStorage");
}

QVariant DataStorage::getData(QString groupName, QString keyName)
{
    return forScript(m_dataStore->getData(groupName, keyName));
}

QVariantMap DataStorage::getGroupData(QString groupName)
{
    QVariantMap values = m_dataStore->getGroupData(groupName);
    // Each value in the group gets the same boolean conversion as getData, so a page sees one type
    // either way.
    for (QVariant &value : values)
        value = forScript(value);
    return values;
}

void DataStorage::writeInfo(QString groupName, QString keyName, QVariant info, QString modifiedBy)
{
    m_dataStore->writeInfo(groupName, keyName, info, modifiedBy);
}

void DataStorage::writeGroupInfo(QString groupName, QVariantMap info, QString modifiedBy)
{
    m_dataStore->writeGroupInfo(groupName, info, modifiedBy);
}

QByteArray DataStorage::encryptData(QByteArray plainText)
{
    return m_dataStore->encrypt(plainText);
}

QByteArray DataStorage::decryptData(QByteArray ciphertext)
{
    return m_dataStore->decrypt(ciphertext);
}
