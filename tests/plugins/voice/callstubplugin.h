#ifndef CALLSTUBPLUGIN_H
#define CALLSTUBPLUGIN_H

#include "homeplugin.h"

class FakeSoftphone;

// A home plugin for the program tests that puts the stand-in softphone "CALL"
// on the program's bus. Local socket messages of class "call_stub" make it
// report a call connected ("connect") or a playback ended ("finish").
class CallStubPlugin : public HomePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VEXTO_HOME_PLUGIN_IID FILE "callstubplugin.json")
    Q_INTERFACES(HomePluginInterface)

public:
    QString pluginName() override { return QStringLiteral("call_stub"); }
    int homeWidgetArea() override { return 4; }

public slots:
    void homePluginLoadStatus(const HomePluginInterface::EPluginStatus &status) override;
    void signalFromSockets(QUuid socketId, QJsonDocument message) override;

private:
    FakeSoftphone *m_softphone = nullptr;
};

#endif // CALLSTUBPLUGIN_H
