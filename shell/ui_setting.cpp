#include "ui_setting.h"

#include "pluginconnect.h"
#include "quickpage.h"
#include "shellsignatures.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickItem>

namespace {

const QString WriterTag = QStringLiteral("UI_Setting_Class");

} // namespace

UI_Setting::UI_Setting(QWidget *parent)
    : QQuickWidget(parent)
{
    QuickPage::dress(this, QStringLiteral("Settings"), QStringLiteral(":/icon/settings.png"));
    setMinimumSize(700, 650);
    rootContext()->setContextProperty(QStringLiteral("CurDirPath"), QCoreApplication::applicationDirPath());
    rootContext()->setContextProperty(QStringLiteral("Use_OpenGl"), true);
    connect(this, &QQuickWidget::statusChanged, this, &UI_Setting::onStatusChange);
    setSource(QUrl(QStringLiteral("qrc:/Setting.qml")));
}

void UI_Setting::onStatusChange(QQuickWidget::Status status)
{
    if (status == QQuickWidget::Error)
        QuickPage::logErrors(this, WriterTag);
    if (status != QQuickWidget::Ready)
        return;
    using namespace ShellSignature;
    const QObject *page = rootObject();
    PluginConnect::connect(page, SettingPage::RescanAudioDevices, this, SettingWindow::RescanAudioDevices, WriterTag);
    PluginConnect::connect(page, SettingPage::ReconectStateServer, this, SettingWindow::ReconectStateServer, WriterTag);
    PluginConnect::connect(page, SettingPage::ChangeRingState, this, SettingWindow::OnChangeRingState, WriterTag);
    PluginConnect::connect(page, SettingPage::ScreenPopTest, this, SettingWindow::ScreenPopTest, WriterTag);
    PluginConnect::connect(page, SettingPage::CloseSettings, this, Window::Close, WriterTag);
    PluginConnect::connect(page, SettingPage::PushNotification, this, SettingWindow::PushNotification, WriterTag);
    PluginConnect::connect(page, SettingPage::CopyToClipboard, this, SettingWindow::OnCopyToClipboard, WriterTag);
    PluginConnect::connect(this, SettingWindow::ProvisioningResponse, page, SettingPage::ProvisioningResponse, WriterTag);
    PluginConnect::connect(this, SettingWindow::AgentManConnState, page, SettingPage::AgentManConnState, WriterTag);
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
