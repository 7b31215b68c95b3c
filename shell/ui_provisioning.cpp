#include "ui_provisioning.h"

#include "shellsignatures.h"

#include <QQuickItem>

namespace {

// The page's application-wide shortcuts act only while this is true.
const char ShownProperty[] = "windowShown";

} // namespace

UI_Provisioning::UI_Provisioning(QWidget *parent)
    : QuickWindow(QStringLiteral("Provisioning"), QStringLiteral(":/icon/bird.png"),
                  QStringLiteral("UI_Provisioning_Class"), parent)
{
    setMinimumSize(400, 400);
    load(QUrl(QStringLiteral("qrc:/pages/Provisioning.qml")));
}

void UI_Provisioning::wirePage(QQuickItem *page)
{
    using namespace ShellSignature;
    wire(page, ProvisioningPage::CloseProvisioning, this, Window::Close);
    wire(page, ProvisioningPage::CloseProvisioning, this, Window::DeleteLater);
    wire(page, ProvisioningPage::CloseProvisioning, this, ProvisioningWindow::ProvisioningUiClosing);
    wire(page, ProvisioningPage::ProvisioningRequest, this, ProvisioningWindow::OnProvisioningRequest);
    wire(this, ProvisioningWindow::ProvisioningResponse, page, ProvisioningPage::ProvisioningResponse);
    wire(page, ProvisioningPage::ShowMainWindow, this, ProvisioningWindow::ShowMainWindow);
    wire(page, ProvisioningPage::SelectProfile, this, ProvisioningWindow::SelectProfile);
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
