#ifndef ROLODECKHARNESS_H
#define ROLODECKHARNESS_H

#include "eventplugininterface.h"

#include <QDockWidget>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class EventManager;
class QQuickItem;
class QQuickWidget;
class Rolodeck;

// One contact manager as the program sets it up: the plugin with the bus
// written into it, its home dock shown, and its log lines collected.
class RolodeckHarness : public QObject
{
    Q_OBJECT
public:
    // Once per test process: the program's database and the QML types its pages import.
    static void prepareProcess();
    // Empties the tables the contact manager reads and writes.
    static bool clearTables();

    explicit RolodeckHarness(EventManager *bus);
    ~RolodeckHarness() override;

    // Builds and shows the dock; true once its page is ready.
    bool showPage();

    Rolodeck *plugin() const { return m_plugin; }
    QDockWidget *dock() const { return m_dock; }
    QQuickWidget *view() const;
    QQuickItem *page() const;

    // Log lines as "<level>|<writer>|<message>".
    QStringList logs;
    QStringList logsAt(EventPluginInterface::ELogLevel level) const;

private:
    Rolodeck *m_plugin;
    QPointer<QDockWidget> m_dock;
};

#endif // ROLODECKHARNESS_H
