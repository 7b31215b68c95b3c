#ifndef TALKRELAYHARNESS_H
#define TALKRELAYHARNESS_H

#include "fakesoftphone.h"
#include "homeplugininterface.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPluginLoader>
#include <QPointer>
#include <QStringList>
#include <QUuid>

class EventManager;


// The plugin as the program loads it (from its file, host pointers written,
// load status given), on a bus of its own with a stand-in softphone. It
// records what the plugin sends to local clients and writes to the log.
class TalkrelayHarness : public QObject
{
    Q_OBJECT
public:
    // Call once per process, before the first harness: a private temporary
    // folder, so the recordings folder is the test's own.
    static void prepareProcess();
    static QString recordings();
    // Writes a file into the recordings folder; returns its path.
    static QString putRecording(const QString &name, const QByteArray &content = QByteArrayLiteral("RIFF"));
    static void clearRecordings();
    // A setting the next harness's plugin reads as it loads (a null value removes it).
    static void setSetting(const char *group, const char *key, const QVariant &value);

    // `withSoftphone` false: "CALL" is not on the bus; `nameTaken`: another
    // object holds the plugin's bus name already.
    explicit TalkrelayHarness(bool withSoftphone = true, bool nameTaken = false, QObject *parent = nullptr);
    ~TalkrelayHarness() override;

    bool isLoaded() const { return m_plugin && m_wired; }
    QObject *plugin() const;
    HomePluginInterface *contract() const { return m_plugin; }
    EventManager *bus() const { return m_bus; }
    FakeSoftphone *softphone() const { return m_softphone; }
    FakeSoftphone *addSoftphone();
    QString loadError() const { return m_loadError; }

    // The calls the softphone reports connected.
    void connectCalls(const QList<QUuid> &calls);
    // By letter: "A"/"B" connected and live, "a"/"b" connected and muted.
    void connectCalls(const QString &letters);

    // The calls of the tests, in the plugin's order (A before B before C).
    static const QUuid CallA;
    static const QUuid CallB;
    static const QUuid CallC;
    // "$A", "$B", "$C" stand for the call identifiers, "$R" for the recordings folder.
    static QString expand(QString text);
    static QStringList expand(const QStringList &texts);

    // A socket command from a client; the replies and published events since.
    void fromSocket(const QJsonObject &message);
    QUuid socketId() const { return m_socketId; }
    struct Sent {
        QString kind; // "reply" or "publish:<class>"
        QJsonObject message;
    };
    QList<Sent> sent() const { return m_sent; }
    QList<QJsonObject> replies() const;
    QList<QJsonObject> published(const QString &eventName) const;
    void clearSent() { m_sent.clear(); }
    // Log lines as "<level>|<writer>|<text>".
    QStringList log() const { return m_log; }

private slots:
    void onSendMessageToSocket(QUuid socketId, QJsonDocument message);
    void onPublishEventToSockets(QString eventClass, QJsonDocument message);
    void onLogMessage(HomePluginInterface::ELogLevel level, QString writtenBy, QString message);

private:
    QPluginLoader m_loader;
    EventManager *m_bus;
    FakeSoftphone *m_softphone = nullptr;
    QPointer<HomePluginInterface> m_plugin;
    QString m_loadError;
    bool m_wired = false;
    QUuid m_socketId = QUuid::createUuid();
    QList<Sent> m_sent;
    QStringList m_log;
};

#endif // TALKRELAYHARNESS_H
