#include "ui_provisioning.h"

#include "pluginconnect.h"
#include "quickpage.h"
#include "shellsignatures.h"

#include <QQuickItem>

namespace {

const QString WriterTag = QStringLiteral("UI_Provisioning_Class");
// The page's application-wide shortcuts act only while this is true.
const char ShownProperty[] = "windowShown";

} // namespace

UI_Provisioning::UI_Provisioning(QWidget *parent)
    : QQuickWidget(parent)
{
    QuickPage::dress(this, QStringLiteral("Provisioning"), QStringLiteral(":/icon/bird.png"));
    setMinimumSize(400, 400);
    connect(this, &QQuickWidget::statusChanged, this, &UI_Provisioning::onStatusChange);
    setSource(QUrl(QStringLiteral("qrc:/pages/Provisioning.qml")));
}

void UI_Provisioning::onStatusChange(QQuickWidget::Status status)
{
    if (status == QQuickWidget::Error)
        QuickPage::logErrors(this, WriterTag);
    if (status != QQuickWidget::Ready)
        return;
    using namespace ShellSignature;
    QObject *page = rootObject();
    PluginConnect::connect(page, ProvisioningPage::CloseProvisioning, this, Window::Close, WriterTag);
    PluginConnect::connect(page, ProvisioningPage::CloseProvisioning, this, Window::DeleteLater, WriterTag);
    PluginConnect::connect(page, ProvisioningPage::CloseProvisioning, this, ProvisioningWindow::ProvisioningUiClosing,
                           WriterTag);
    PluginConnect::connect(page, ProvisioningPage::ProvisioningRequest, this, ProvisioningWindow::OnProvisioningRequest,
                           WriterTag);
    PluginConnect::connect(this, ProvisioningWindow::ProvisioningResponse, page, ProvisioningPage::ProvisioningResponse,
                           WriterTag);
    PluginConnect::connect(page, ProvisioningPage::ShowMainWindow, this, ProvisioningWindow::ShowMainWindow, WriterTag);
    PluginConnect::connect(page, ProvisioningPage::SelectProfile, this, ProvisioningWindow::SelectProfile, WriterTag);
    tellPageShown(isVisible());
    QMetaObject::invokeMethod(page, ProvisioningPage::InitializeQml);
}

void UI_Provisioning::provisioningResponse(int state, int code, QString message, QJsonObject extraInfo)
{
    emit _provisioningResponse(state, code, message, extraInfo);
}

void UI_Provisioning::onProvisioningRequest(QVariant ip, QVariant agentId, QVariant password, int type)
{
    emit provisioningRequest(ip.toString(), agentId.toString(), password.toString(), type);
}

void UI_Provisioning::showEvent(QShowEvent *event)
{
    QQuickWidget::showEvent(event);
    tellPageShown(true);
}

void UI_Provisioning::hideEvent(QHideEvent *event)
{
    tellPageShown(false);
    QQuickWidget::hideEvent(event);
}

void UI_Provisioning::tellPageShown(bool shown)
{
    if (QQuickItem *page = rootObject())
        page->setProperty(ShownProperty, shown);
}
