#include "chatwidget.h"

#include "chatwords.h"
#include "httproute.h"
#include "protocol/offerwords.h"
#include "socketenvelope.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QQuickItem>
#include <QVariant>

namespace {

constexpr int PanelWidth = 450;
const QUrl PageUrl(QStringLiteral("qrc:/qml/Chat.qml"));

QString word(const char *text)
{
    return QLatin1String(text);
}

} // namespace

ChatWidget::ChatWidget(const QJsonObject &offer, QWidget *parent)
    : QDockWidget(parent)
    , itemId(QUuid(offer.value(word(OfferKey::ItemUuid)).toString()))
    , offerObject(offer)
{
    setWindowTitle(QStringLiteral("Chat"));
    setMinimumWidth(PanelWidth);
    setMaximumWidth(PanelWidth);
    setAllowedAreas(Qt::AllDockWidgetAreas);
    quickWidget = new QQuickWidget(this);
    quickWidget->setResizeMode(QQuickWidget::SizeRootObjectToView);
    connect(quickWidget, &QQuickWidget::statusChanged, this, &ChatWidget::onLoad);
    quickWidget->setSource(PageUrl);
    setWidget(quickWidget);
}

ChatWidget::~ChatWidget()
{
    if (rootItem)
        QMetaObject::invokeMethod(rootItem, "closing");
}

void ChatWidget::onLoad(QQuickWidget::Status qmlStatus)
{
    auto *view = qobject_cast<QQuickWidget *>(sender());
    if (qmlStatus != QQuickWidget::Ready || !view) {
        if (qmlStatus == QQuickWidget::Error && view) {
            for (const QQmlError &error : view->errors())
                qWarning().noquote() << "ChatWidget :" << error.toString();
        }
        return;
    }
    rootItem = view->rootObject();
    // The page's signal exists only by name.
    if (!connect(rootItem, SIGNAL(saveToClipboard(QString)), this, SLOT(onSaveToClipboard(QString))))
        qWarning() << "ChatWidget : the page's saveToClipboard cannot be connected";
    setShortcutsLive(isVisible());
    QMetaObject::invokeMethod(rootItem, "info", Q_ARG(QVariant, QVariant(offerObject.toVariantMap())));
}

// Every chat page's shortcuts are window shortcuts of the main window: only
// the chat of the session shown may hold them.
void ChatWidget::setShortcutsLive(bool live)
{
    if (rootItem)
        rootItem->setProperty("shortcutsLive", live);
}

void ChatWidget::showEvent(QShowEvent *event)
{
    QDockWidget::showEvent(event);
    setShortcutsLive(true);
}

void ChatWidget::hideEvent(QHideEvent *event)
{
    QDockWidget::hideEvent(event);
    setShortcutsLive(false);
}

void ChatWidget::onOfferDialogueStatus(QJsonDocument status)
{
    if (!rootItem)
        return;
    QMetaObject::invokeMethod(rootItem, "offerDialogueStatus", Q_ARG(QVariant, QVariant(status.object().toVariantMap())));
}

void ChatWidget::onGetTranscriptHttpRequest(qhttp::server::QHttpRequest *, qhttp::server::QHttpResponse *resp,
                                            QUuid item_id)
{
    if (!rootItem || item_id != itemId)
        return;
    QVariant transcript;
    QMetaObject::invokeMethod(rootItem, "getTranscript", Q_RETURN_ARG(QVariant, transcript));
    const QJsonArray entries = QJsonDocument::fromJson(transcript.toString().toUtf8()).array();
    const QJsonObject payload{{word(ChatWords::TypeKey), word(ChatWords::JsonType)},
                              {word(ChatWords::TranscriptKey), entries}};
    HttpRoute::Reply(resp).send(buildRouteReply(SocketStatus::Ok, word(ChatWords::RouteChat),
                                                word(ChatWords::RouteTranscript), payload, QString()));
}

void ChatWidget::onSaveToClipboard(QString message)
{
    QGuiApplication::clipboard()->setText(message, QClipboard::Clipboard);
}
