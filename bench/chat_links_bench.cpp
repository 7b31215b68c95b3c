// How long a link-dense chat message holds the chat panel's window: the
// session plugin's panel against the chat server fixture, the home plugin
// loaded first as in the program. For each message the longest time the event
// loop went without turning, from its arrival to its bubble shown (goal: 200 ms).
#include "chatpane.h"
#include "chatserver.h"
#include "chatwidget.h"
#include "chatwords.h"
#include "protocol/offerwords.h"
#include "stallmeter.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QPluginLoader>
#include <QQuickStyle>
#include <QTest>
#include <QTextStream>
#include <QUuid>

namespace {

QString word(const char *text)
{
    return QLatin1String(text);
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs = 60000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition() && !deadline.hasExpired())
        QTest::qWait(5);
    return condition();
}

QJsonDocument status(const char *state, const QString &chatId)
{
    return QJsonDocument(QJsonObject{{word(OfferKey::Status), word(state)},
                                     {word(OfferKey::ItemType), word(ChatWords::ChatItemType)},
                                     {word(OfferKey::ItemUuid), chatId}});
}

// `links` links of `pathLength` characters after the host, a space apart.
QString linkDense(int links, int pathLength)
{
    QString text;
    text.reserve(links * (pathLength + 18));
    for (int i = 0; i < links; ++i)
        text += QStringLiteral("http://127.0.0.1/") + QString::number(i).rightJustified(pathLength, QLatin1Char('p'))
            + QLatin1Char(' ');
    return text;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QTextStream out(stdout);
    QPluginLoader loader(QStringLiteral(CHATDOCK_PLUGIN));
    if (!loader.instance()) {
        out << "chat_links_bench: " << loader.errorString() << Qt::endl;
        return 1;
    }
    ChatServer server;
    if (!server.start())
        return 1;
    Chatpane pane;
    const QString chatId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QJsonObject offer{{word(OfferKey::ItemType), word(ChatWords::ChatItemType)},
                            {word(OfferKey::ItemUuid), chatId},
                            {word(ChatWords::ItemSubType), word(ChatWords::IncomingChat)},
                            {word(OfferKey::CustId), QStringLiteral("customer-7")},
                            {word(ChatWords::AgentId), QStringLiteral("4004")},
                            {word(ChatWords::SessionToken), QStringLiteral("main-token-1")},
                            {word(ChatWords::OriginUrl), server.sessionUrl().toString()},
                            {word(ChatWords::MediaUrl), QString()}};
    auto *widget = qobject_cast<ChatWidget *>(pane.createSessionWidget(QJsonDocument(offer), QUuid::createUuid(), nullptr));
    widget->resize(450, 600);
    widget->show();
    QObject *list = widget->page()->findChild<QObject *>(QStringLiteral("messageList"));
    pane.offerDialogueStatus(status(OfferStatus::ItemAccepted, chatId));
    if (!waitFor([&] { return !server.frames(ChatServer::sessionPath(), word(ChatWords::JoinChat)).isEmpty(); })) {
        out << "chat_links_bench: the panel did not join" << Qt::endl;
        return 1;
    }

    const struct {
        int links;
        int pathLength;
    } cases[] = {{60000, 5}, {60000, 100}};
    out << "links  message bytes  longest stall (ms)  until shown (ms)" << Qt::endl;
    for (const auto &round : cases) {
        const QString text = linkDense(round.links, round.pathLength);
        const int shown = list->property("count").toInt() + 1;
        server.push(ChatServer::sessionPath(),
                    ChatServer::frame(word(ChatWords::Message), {{word(ChatWords::ContentType), QStringLiteral("Text")},
                                                                 {word(ChatWords::Message), text},
                                                                 {word(ChatWords::From), QStringLiteral("customer-7")}}));
        StallMeter meter;
        QElapsedTimer clock;
        meter.start();
        clock.start();
        waitFor([&] { return list->property("count").toInt() >= shown; });
        const qint64 untilShown = clock.elapsed();
        QTest::qWait(300);
        meter.stop();
        out << round.links << "  " << text.toUtf8().size() << "  " << meter.longestMs() << "  " << untilShown
            << Qt::endl;
    }
    delete widget;
    return 0;
}
