#ifndef SCREENPOP_H
#define SCREENPOP_H

#include "screenpop/screenpoprule.h"

#include "logtag.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariant>

class DataStore;
class PlaceholderFiller;
class QJsonObject;

namespace qhttp {
namespace server {
class QHttpRequest;
class QHttpResponse;
} // namespace server
} // namespace qhttp

// Turns channel events into screen pops: for every rule of the "screen_popup"
// setting that names the event and whose condition holds, opens a page in the
// external browser or the screen-pop browser, or starts an application.
class ScreenPop : public QObject
{
    Q_OBJECT
public:
    explicit ScreenPop(QObject *parent = nullptr);

signals:
    void sessionPageScreenPop(QUrl url, QUuid itemId, QString name);
    void homePageScreenPop(QUrl url, QUuid itemId, QString name);

public slots:
    void screenPop(QString channelType, QString event, QHash<QString, QString> popCommandReplaceMap, QUuid itemId);
    void screenPopTest(QVariant screenPopData);
    // Answers the local HTTP route "screenpop".
    void httpServerRequest(qhttp::server::QHttpRequest *req, qhttp::server::QHttpResponse *resp);

private slots:
    void onKeyValueChanged(QString groupName, QString keyName, QString modifiedBy);
    void onPageValueChanged(QString groupName, QString modifiedBy);

private:
    void reload();
    void rebuildPlaceholders();
    void loadRules();
    void fire(const ScreenPopRule &rule, const QHash<QString, QString> &event, const QUuid &itemId);
    bool conditionHolds(const QString &condition, const PlaceholderFiller &filler) const;
    void popPage(ScreenPopKind kind, const QString &command, const PlaceholderFiller &filler, const QUuid &itemId,
                 const QString &name, const QString &token);
    void openExternal(const QString &url, const QString &token);
    void startApplication(const QString &command, const QStringList &arguments, const PlaceholderFiller &filler);
    QString masked(QString text, const QString &token) const;
    QByteArray routeReply(const QJsonObject &request);
    QByteArray triggerPops(const QJsonObject &payload);
    QByteArray openUrl(const QJsonObject &payload);

    LogTag m_log;
    DataStore *m_dataStore;
    QList<ScreenPopRule> m_rules;
    QHash<QString, QString> m_placeholders;
};

#endif // SCREENPOP_H
