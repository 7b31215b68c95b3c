/*
 * Loads the plugin library through QPluginLoader and drives it as the host does. A private
 * EventManager, an optional FakeSoftphone and a name holder are set up before the plugin's host
 * pointers and load status, so the plugin finds them as it starts. Socket commands go in through
 * fromSocket. The plugin's replies, published events and log lines come back through three
 * string-based connections and are kept in order for the tests. Static helpers manage the
 * recordings folder, settings in the shared DataStore, and the fixed call identifiers that expand
 * substitutes.
 */
#include "talkrelayharness.h"

#include "protocol/appidentity.h"

#include "datastore.h"
#include "eventmanager.h"
#include "homeplugininterface.h"
#include "testhome.h"

#include <QDir>
#include <QFile>

namespace {

// Reuses the current DataStore if there is one and creates it otherwise, so setSetting before a
// harness and the plugin it loads share the same store.
DataStore *store()
{
    if (DataStore *current = DataStore::current())
        return current;
    return DataStore::instance(QStringLiteral("Corvalent Network Systems"), QStringLiteral("TalkrelayTests"), nullptr);
}

} // namespace

const QUuid TalkrelayHarness::CallA(QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001"));
const QUuid TalkrelayHarness::CallB(QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002"));
const QUuid TalkrelayHarness::CallC(QStringLiteral("cccccccc-0000-4000-8000-000000000003"));

// The softphone and the name holder are registered before the plugin loads, so both are on the bus
// when it starts.
TalkrelayHarness::TalkrelayHarness(bool withSoftphone, bool nameTaken, QObject *parent)
    : QObject(parent)
    , m_loader(QStringLiteral(TALKRELAY_PLUGIN))
    , m_bus(new EventManager(this))
{
    if (withSoftphone)
        addSoftphone();
    if (nameTaken)
        m_bus->registerObject(QUuid::createUuid(), QStringLiteral("Talkrelay"), QString(), this);
    m_plugin = qobject_cast<HomePluginInterface *>(m_loader.instance());
    // A failed load keeps the loader's reason and leaves m_wired false, so isLoaded is false.
    if (!m_plugin) {
        m_loadError = m_loader.errorString();
        return;
    }
    // The signatures the program connects the contract by.
    m_wired = connect(m_plugin, SIGNAL(sendMessageToSocket(QUuid, QJsonDocument)), this,
                      SLOT(onSendMessageToSocket(QUuid, QJsonDocument)))
        && connect(m_plugin, SIGNAL(publishEventToSockets(QString, QJsonDocument)), this,
                   SLOT(onPublishEventToSockets(QString, QJsonDocument)))
        && connect(m_plugin, SIGNAL(logMessage(HomePluginInterface::ELogLevel, QString, QString)), this,
                   SLOT(onLogMessage(HomePluginInterface::ELogLevel, QString, QString)));
    // The host pointers are written before the load status, since the plugin may read them when
    // told it is loaded.
    m_plugin->dataStore = store();
    m_plugin->eventManager = m_bus;
    m_plugin->homePluginLoadStatus(HomePluginInterface::PLUGIN_LOADED);
}

void TalkrelayHarness::setSetting(const char *group, const char *key, const QVariant &value)
{
    store()->writeInfo(QLatin1String(group), QLatin1String(key), value, QStringLiteral("TalkrelayTests"));
}

TalkrelayHarness::~TalkrelayHarness()
{
    // The loader hands out one instance at a time: the next harness gets a new one.
    delete m_plugin;
}

void TalkrelayHarness::prepareProcess()
{
    // Setting TMPDIR moves QDir::tempPath under the test home. The enum is registered under the
    // name the string signatures use.
    const QString temporary = TestHome::current()->path() + QStringLiteral("/tmp");
    QDir().mkpath(temporary);
    qputenv("TMPDIR", QFile::encodeName(temporary));
    qRegisterMetaType<HomePluginInterface::ELogLevel>("HomePluginInterface::ELogLevel");
}

QString TalkrelayHarness::recordings()
{
    return TestHome::current()->appCacheDir(QLatin1String(AppIdentity::Organization), QLatin1String(AppIdentity::Application))
        + QStringLiteral("/Recordings");
}

QString TalkrelayHarness::putRecording(const QString &name, const QByteArray &content)
{
    // Creates the folder first; an existing file of that name is truncated and rewritten.
    QDir().mkpath(recordings());
    QFile file(recordings() + QLatin1Char('/') + name);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return file.fileName();
}

void TalkrelayHarness::clearRecordings()
{
    // QFile::remove clears a plain file or symbolic link at the folder's name, and
    // removeRecursively clears a real folder.
    QFile::remove(recordings());
    QDir(recordings()).removeRecursively();
}

QObject *TalkrelayHarness::plugin() const
{
    return m_plugin;
}

FakeSoftphone *TalkrelayHarness::addSoftphone()
{
    m_softphone = new FakeSoftphone(m_bus, this);
    return m_softphone;
}

void TalkrelayHarness::connectCalls(const QList<QUuid> &calls)
{
    // Needs a softphone: when withSoftphone is false, addSoftphone must come first.
    for (const QUuid &call : calls)
        m_softphone->callState(call, 2);
}

void TalkrelayHarness::connectCalls(const QString &letters)
{
    for (const QChar letter : letters) {
        // Any letter but A or a means CallB. For example, "Ab" connects A, then connects B and
        // sends B media state 0.
        const QUuid call = letter.toUpper() == QLatin1Char('A') ? CallA : CallB;
        m_softphone->callState(call, 2);
        if (letter.isLower())
            m_softphone->mediaState(call, 0);
    }
}

QString TalkrelayHarness::expand(QString text)
{
    // For example, "$A/$R" becomes CallA's identifier without braces, a slash and the recordings
    // path.
    return text.replace(QStringLiteral("$A"), CallA.toString(QUuid::WithoutBraces))
        .replace(QStringLiteral("$B"), CallB.toString(QUuid::WithoutBraces))
        .replace(QStringLiteral("$C"), CallC.toString(QUuid::WithoutBraces))
        .replace(QStringLiteral("$R"), recordings());
}

QStringList TalkrelayHarness::expand(const QStringList &texts)
{
    QStringList expanded;
    for (const QString &text : texts)
        expanded << expand(text);
    return expanded;
}

void TalkrelayHarness::fromSocket(const QJsonObject &message)
{
    // Called by name through the meta-object, with the harness's own socket id as sender, so
    // onSendMessageToSocket recognises the replies to it.
    QMetaObject::invokeMethod(m_plugin, "signalFromSockets", Q_ARG(QUuid, m_socketId),
                              Q_ARG(QJsonDocument, QJsonDocument(message)));
}

QList<QJsonObject> TalkrelayHarness::replies() const
{
    QList<QJsonObject> found;
    for (const Sent &sent : m_sent) {
        if (sent.kind == QLatin1String("reply"))
            found << sent.message;
    }
    return found;
}

QList<QJsonObject> TalkrelayHarness::published(const QString &eventName) const
{
    QList<QJsonObject> found;
    for (const Sent &sent : m_sent) {
        if (sent.kind.startsWith(QLatin1String("publish:"))
            && sent.message.value(QStringLiteral("event_name")).toString() == eventName)
            found << sent.message;
    }
    return found;
}

void TalkrelayHarness::onSendMessageToSocket(QUuid socketId, QJsonDocument message)
{
    // Replies to other sockets are not kept.
    if (socketId == m_socketId)
        m_sent.append({QStringLiteral("reply"), message.object()});
}

void TalkrelayHarness::onPublishEventToSockets(QString eventClass, QJsonDocument message)
{
    m_sent.append({QStringLiteral("publish:") + eventClass, message.object()});
}

void TalkrelayHarness::onLogMessage(HomePluginInterface::ELogLevel level, QString writtenBy, QString message)
{
    // The level is written as its number.
    m_log << QStringLiteral("%1|%2|%3").arg(level).arg(writtenBy, message);
}
