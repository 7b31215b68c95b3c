#ifndef UI_SETTING_H
#define UI_SETTING_H

#include "ringtone/audiodevice.h"
#include "quickwindow.h"
#include "serverlink/agentmanager.h"

#include <QJsonObject>
#include <QString>
#include <QVariant>

// The settings window: hosts the settings frame page, which lists and loads the
// settings pages, and relays the pages' requests to the shell.
class UI_Setting : public QuickWindow
{
    Q_OBJECT
public:
    explicit UI_Setting(QWidget *parent = nullptr);

signals:
    void rescanAudioDevices();
    void reconectStateServer();
    void changeRingState(AudioDevice::ERingState ringState, QString audioFile);
    void screenPopTest(QVariant popData);
    void pushNotification(QString message, bool save);
    void _provisioningResponse(QVariant state, QVariant code, QVariant message, QVariant extraInfo);
    void _agentManConnState(QVariant state);

public slots:
    void provisioningResponse(int state, int code, QString message, QJsonObject extraInfo);
    void agentManConnState(AgentManager::EConnectionState state);

protected:
    void wirePage(QQuickItem *page) override;

private slots:
    void onChangeRingState(int RingState, QString ringFile);
    void onCopyToClipboard(QString txt);
};

#endif // UI_SETTING_H
