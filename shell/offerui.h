#ifndef OFFERUI_H
#define OFFERUI_H

#include <QJsonDocument>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include "homeplugininterface.h"
#include "sessionplugininterface.h"

class QLabel;
class QPushButton;
class QTimer;

// The popup that announces one offer at the bottom right of the screen: accept,
// reject, expand or silence the ring tone. It emits exactly one result (or none
// when the plugin withdraws the offer), then closes and deletes itself.
class OfferUI : public QWidget
{
    Q_OBJECT
public:
    OfferUI(QString text, QWidget *parent);

    void setHomePlugin(HomePluginInterface *plugin) { m_homePlugin = plugin; }
    HomePluginInterface *homePlugin() const { return m_homePlugin; }
    void setSessionPlugin(SessionPluginInterface *plugin) { m_sessionPlugin = plugin; }
    SessionPluginInterface *sessionPlugin() const { return m_sessionPlugin; }
    void setTimeout(int seconds) { m_timeout = seconds; }
    int timeout() const { return m_timeout; }
    void setOfferInfo(const QJsonDocument &offerInfo) { m_offerInfo = offerInfo; }
    QJsonDocument offerInfo() const { return m_offerInfo; }
    void setItemId(const QUuid &itemId) { m_itemId = itemId; }
    QUuid itemId() const { return m_itemId; }
    void setSessionId(const QUuid &sessionId) { m_sessionId = sessionId; }
    QUuid sessionId() const { return m_sessionId; }

    void setMessage(const QString &text);
    void setQueue(const QString &queue);
    // Polishes and lays out the form and creates its native window, so that a
    // popup built ahead only needs filling and showing when an offer comes.
    void prepare();
    void showOffer();

signals:
    void offerAccepted();
    void offerRejected();
    void offerTimeOut();
    void expandSession();
    void ringToneOff();

public slots:
    void placeAt(int slot);
    void cancelOffer(QUuid itemId);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildForm(const QString &text);
    // Where the keyboard goes when this popup, holding it, goes away.
    QWidget *nextKeyboardHolder() const;
    void fitMessage();
    bool fits(const QString &text, const QRect &room) const;
    QString shortened(const QRect &room) const;

    QLabel *m_msgLabel = nullptr;
    // The offer's line whole; the label may show it shortened.
    QString m_message;
    QLabel *m_queueLabel = nullptr;
    QPushButton *m_ringToneOff = nullptr;
    QPushButton *m_expandButton = nullptr;
    QPushButton *m_acceptButton = nullptr;
    QPushButton *m_rejectButton = nullptr;
    QTimer *m_timer = nullptr;
    // Plugins go away at shutdown while a popup may still be open.
    QPointer<HomePluginInterface> m_homePlugin;
    QPointer<SessionPluginInterface> m_sessionPlugin;
    int m_timeout = 0;
    QJsonDocument m_offerInfo;
    QUuid m_itemId;
    QUuid m_sessionId;
};

#endif // OFFERUI_H
