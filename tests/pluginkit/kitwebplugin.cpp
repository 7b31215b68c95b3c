/*
 * Defines an event plugin whose constructor checks three web engine attributes at once and
 * records, by name, each one that is on in the default settings. The other overrides return fixed
 * or empty values.
 */
#include "kitwebplugin.h"

#include <QWebEngineSettings>

KitWebPlugin::KitWebPlugin()
{
    const QWebEngineSettings *settings = QWebEngineSettings::defaultSettings();
    const QList<QPair<QString, QWebEngineSettings::WebAttribute>> attributes{
        {QStringLiteral("PluginsEnabled"), QWebEngineSettings::PluginsEnabled},
        {QStringLiteral("PdfViewerEnabled"), QWebEngineSettings::PdfViewerEnabled},
        {QStringLiteral("DnsPrefetchEnabled"), QWebEngineSettings::DnsPrefetchEnabled}};
    for (const auto &attribute : attributes) {
        // Only attributes that are on get listed, so a missing name means that default was off.
        if (settings->testAttribute(attribute.second))
            m_defaultsSeen << attribute.first;
    }
}

QString KitWebPlugin::pluginName()
{
    return QStringLiteral("KitWeb");
}

QWidget *KitWebPlugin::homeWidget()
{
    return nullptr;
}

int KitWebPlugin::homeWidgetArea()
{
    return Qt::TopDockWidgetArea;
}

SessionWidgetInfo KitWebPlugin::sessionWidget(QString, QUuid, QUuid, QHash<QString, QString>)
{
    return {};
}
