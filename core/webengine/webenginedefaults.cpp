// Loaded by WebEngineStarter only once a plugin has brought the web engine into
// the process: the program itself stays free of it, and touching the default
// profile starts the engine's helper processes.
#include <QtGlobal>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

extern "C" Q_DECL_EXPORT void vextoApplyWebEngineDefaults()
{
    QWebEngineSettings *settings = QWebEngineSettings::defaultSettings();
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, true);
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, true);
    QWebEngineProfile::defaultProfile()->setUseForGlobalCertificateVerification();
}
