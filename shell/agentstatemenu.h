#ifndef AGENTSTATEMENU_H
#define AGENTSTATEMENU_H

#include <QObject>
#include <QString>
#include <QTime>
#include <QTimer>

class QAction;
class QActionGroup;
class QKeyEvent;
class QLabel;
class QMenu;
class QPushButton;
class QWidget;

// The agent-state button of the main window's status tool bar: its menu built
// from the provisioned states list ("Group >> State" entries in a submenu per
// group), the chosen state passed on, the current state on the button, and a
// clock of the time spent in it.
class AgentStateMenu : public QObject {
    Q_OBJECT
public:
    // The button and menu are children of `window`; the clock is shown in `clockLabel`.
    AgentStateMenu(QLabel *clockLabel, QWidget *window);

    QPushButton *button() const { return m_button; }
    void rebuild(const QString &statesText);
    void setClockShown(bool shown) { m_clockShown = shown; }
    void showState(qlonglong unixTime, const QString &stateLabel);
    // Alt+T, reached only by a key no session took: a session's own Alt+T
    // (a call's transfer) wins while it shows.
    void openOnKey(const QKeyEvent *event);

signals:
    void stateChosen(QString stateName);

private slots:
    void onChangeStateTriggered(QAction *action);
    void onTimerUpdate();

private:
    void clear();

    QWidget *m_window = nullptr;
    QPushButton *m_button = nullptr;
    QMenu *m_menu = nullptr;
    QActionGroup *m_group = nullptr;
    QLabel *m_clockLabel = nullptr;
    QTime m_clock = QTime(0, 0);
    QTimer m_clockTimer;
    bool m_clockShown = false;
};

#endif // AGENTSTATEMENU_H
