#ifndef UI_PROVISIONING_H
#define UI_PROVISIONING_H

#include "quickwindow.h"

#include <QJsonObject>
#include <QString>
#include <QVariant>

// The login window: hosts the provisioning page, passes its requests to the
// provisioning client (through the shell) and feeds the client's answers back.
// When the page closes after a successful login the window deletes itself.
class UI_Provisioning : public QuickWindow
{
    Q_OBJECT
public:
    explicit UI_Provisioning(QWidget *parent = nullptr);

signals:
    void provisioningRequest(QString ip, QString agentId, QString password, int type);
    void showMainWindow();
    void provisioningUiClosing();
    void selectProfile(int accountIndex);
    void _provisioningResponse(QVariant state, QVariant code, QVariant message, QVariant extraInfo);

public slots:
    void provisioningResponse(int state, int code, QString message, QJsonObject extraInfo);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void wirePage(QQuickItem *page) override;

private slots:
    void onProvisioningRequest(QVariant ip, QVariant agentId, QVariant password, int type);

private:
    void tellPageShown(bool shown);
};

#endif // UI_PROVISIONING_H
