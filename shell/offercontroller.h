#ifndef OFFERCONTROLLER_H
#define OFFERCONTROLLER_H

#include "homeplugininterface.h"
#include "logtag.h"
#include "ringtone/audiodevice.h"
#include "sessionplugininterface.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <memory>

class OfferUI;
class PluginFactory;
class SessionManager;
struct SessionSettings;

// The offers of the home plugins: each opens a session with the session
// plugin's widget, then is accepted at once (auto-answer) or shown in a popup
// until the agent answers, it times out or the plugin withdraws it. Every step
// is reported to the home and the session plugin.
class OfferController : public QObject
{
    Q_OBJECT
public:
    OfferController(QWidget *window, SessionManager *sessions, PluginFactory *pluginFactory,
                    const SessionSettings *settings, LogTag log);
    ~OfferController() override;

    // Builds the next offer's popup ahead, from the event loop.
    void prepareSparePopup();

    void offerItem(HomePluginInterface *home, const QJsonDocument &offerInfo, bool showDialog, bool changeSession,
                   const QUuid &sessionId);
    void cancelOffer(const QUuid &itemId);

signals:
    void changeRingState(AudioDevice::ERingState ringState, QString audioFile);
    void ringToneOff();

private slots:
    void onOfferAccepted();
    void onOfferRejected();
    void onOfferTimeOut();
    void onOfferExpand();

private:
    bool checkRequiredKeys(HomePluginInterface *home, const QJsonObject &offer);
    bool wantsPopup(bool showDialog) const;
    void acceptAtOnce(HomePluginInterface *home, SessionPluginInterface *session, const QJsonObject &offer,
                      const QUuid &sessionId);
    void showOfferPopup(HomePluginInterface *home, SessionPluginInterface *session, const QJsonDocument &offerInfo,
                        const QUuid &sessionId, const QUuid &itemId);
    void sendOfferStatus(HomePluginInterface *home, SessionPluginInterface *session, const QString &status,
                         const QJsonObject &offer, const QUuid &sessionId);
    OfferUI *finishOffer(const QString &status);
    OfferUI *takePopup(const QString &text);
    void buildSparePopup();

    QWidget *m_window;
    SessionManager *m_sessions;
    QPointer<PluginFactory> m_pluginFactory;
    const SessionSettings *m_settings;
    LogTag m_log;
    // Offers whose popup is open.
    QList<QUuid> m_pendingOffers;
    // The next offer's popup, built and hidden, owned here until an offer
    // takes it: no window's child, so it is no offer of the main window's.
    std::unique_ptr<OfferUI> m_sparePopup;
};

#endif // OFFERCONTROLLER_H
