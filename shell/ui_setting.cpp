#include "ui_setting.h"

#include "shellsignatures.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickItem>

UI_Setting::UI_Setting(QWidget *parent)
    : QuickWindow(QStringLiteral("Settings"), QStringLiteral(":/icon/settings.png"), QStringLiteral("UI_Setting_Class"),
                  parent)
{
    setMinimumSize(700, 650);
    rootContext()->setContextProperty(QStringLiteral("CurDirPath"), QCoreApplication::applicationDirPath());
    rootContext()->setContextProperty(QStringLiteral("Use_OpenGl"), true);
    load(QUrl(QStringLiteral("qrc:/Setting.qml")));
}

void UI_Setting::wirePage(QQuickItem *page)
{
    using namespace ShellSignature;
    wire(page, SettingPage::RescanAudioDevices, this, SettingWindow::RescanAudioDevices);
    wire(page, SettingPage::ReconectStateServer, this, SettingWindow::ReconectStateServer);
    wire(page, SettingPage::ChangeRingState, this, SettingWindow::OnChangeRingState);
    wire(page, SettingPage::ScreenPopTest, this, SettingWindow::ScreenPopTest);
    wire(page, SettingPage::CloseSettings, this, Window::Close);
    wire(page, SettingPage::PushNotification, this, SettingWindow::PushNotification);
    wire(page, SettingPage::CopyToClipboard, this, SettingWindow::OnCopyToClipboard);
    wire(this, SettingWindow::ProvisioningResponse, page, SettingPage::ProvisioningResponse);
    wire(this, SettingWindow::AgentManConnState, page, SettingPage::AgentManConnState);
}

void UI_Setting::provisioningResponse(int state, int code, QString message, QJsonObject extraInfo)
{
    emit _provisioningResponse(state, code, message, extraInfo);
}

void UI_Setting::agentManConnState(AgentManager::EConnectionState state)
{
    emit _agentManConnState(static_cast<int>(state));
}

void UI_Setting::onChangeRingState(int RingState, QString ringFile)
{
    emit changeRingState(static_cast<AudioDevice::ERingState>(RingState), ringFile);
}

void UI_Setting::onCopyToClipboard(QString txt)
{
    QGuiApplication::clipboard()->setText(txt);
}
