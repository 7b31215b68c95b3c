#include "agentstatemenu.h"

#include "serverlink/stateslist.h"

#include <QActionGroup>
#include <QDateTime>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>

namespace {

const QString ButtonText = QStringLiteral(" Status  ");
const QString ButtonToolTip = QStringLiteral("Click here to change status");
const QString ButtonStyle =
    QStringLiteral("QPushButton {background: transparent; border: none; font: bold;  color: white;font-size: 14px;}");
// Opens the menu from anywhere in the window, whichever widget has the focus.
const QString MenuShortcut = QStringLiteral("Alt+Down");
constexpr int ButtonClickMs = 100;
const QString OfflineLabel = QStringLiteral("Offline");
const QString ClockFormat = QStringLiteral("hh:mm:ss");
constexpr int ClockTickMs = 1000;

} // namespace

AgentStateMenu::AgentStateMenu(QLabel *clockLabel, QWidget *window)
    : QObject(window)
    , m_window(window)
    , m_clockLabel(clockLabel)
{
    m_menu = new QMenu(window);
    m_menu->setObjectName(QStringLiteral("stateMenu"));
    m_button = new QPushButton(ButtonText, window);
    m_button->setObjectName(QStringLiteral("agentStateButton"));
    m_button->setToolTip(ButtonToolTip);
    m_button->setStyleSheet(ButtonStyle);
    m_button->setMenu(m_menu);
    auto *shortcut = new QShortcut(QKeySequence(MenuShortcut), window);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { m_button->animateClick(ButtonClickMs); });
    m_clockTimer.setInterval(ClockTickMs);
    connect(&m_clockTimer, &QTimer::timeout, this, &AgentStateMenu::onTimerUpdate);
}

void AgentStateMenu::openOnKey(const QKeyEvent *event)
{
    if (event->key() == Qt::Key_T && event->modifiers() == Qt::AltModifier)
        m_button->animateClick(ButtonClickMs);
}

void AgentStateMenu::clear()
{
    // The submenus are children of the menu; clearing it alone would keep them.
    const QList<QMenu *> submenus = m_menu->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly);
    m_menu->clear();
    qDeleteAll(submenus);
    delete m_group;
    m_group = nullptr;
}

void AgentStateMenu::rebuild(const QString &statesText)
{
    clear();
    m_group = new QActionGroup(m_window);
    QHash<QString, QMenu *> groups;
    const QStringList texts = StatesList::menuOrder(StatesList::parse(statesText));
    for (const QString &text : texts) {
        if (!StatesList::isGrouped(text)) {
            m_group->addAction(m_menu->addAction(text));
            continue;
        }
        const QString group = StatesList::groupOf(text);
        QMenu *submenu = groups.value(group);
        if (!submenu) {
            submenu = m_menu->addMenu(group);
            submenu->setObjectName(group);
            groups.insert(group, submenu);
        }
        m_group->addAction(submenu->addAction(StatesList::labelOf(text)));
    }
    connect(m_group, &QActionGroup::triggered, this, &AgentStateMenu::onChangeStateTriggered);
}

void AgentStateMenu::onChangeStateTriggered(QAction *action)
{
    emit stateChosen(action->text());
}

void AgentStateMenu::showState(qlonglong unixTime, const QString &stateLabel)
{
    if (m_clockShown) {
        if (stateLabel == OfflineLabel) {
            if (m_clockTimer.isActive()) {
                m_clockTimer.stop();
                m_clock = QTime(0, 0);
                m_clockLabel->setText(m_clock.toString(ClockFormat));
            }
        } else {
            // Time of day to time of day: a change before midnight wraps round the clock.
            const QTime changedAt = QDateTime::fromMSecsSinceEpoch(unixTime).time();
            m_clock = QTime(0, 0).addMSecs(changedAt.msecsTo(QTime::currentTime()));
            m_clockTimer.start();
        }
    }
    m_button->setText(QStringLiteral("  ") + stateLabel + QStringLiteral("      "));
}

void AgentStateMenu::onTimerUpdate()
{
    m_clock = m_clock.addSecs(1);
    m_clockLabel->setText(m_clock.toString(ClockFormat));
}
