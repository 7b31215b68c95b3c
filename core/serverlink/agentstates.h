#ifndef AGENTSTATES_H
#define AGENTSTATES_H

#include <QJsonObject>
#include <QMap>
#include <QString>

// The agent's states: the provisioned list with each label's server state
// code and quick-dial number, and the state the agent is in now.
class AgentStates
{
public:
    // The labels the server link itself sends as login and logout.
    static const QString LoginLabel;
    static const QString LogoutLabel;

    // From the "status"/"states_list" setting; a later entry wins a shared label.
    void reload(const QString &statesListText);
    // The list alone, as the identity reload takes it: the label tables stay.
    void replaceList(const QString &statesListText);
    const QJsonObject &list() const { return m_list; }
    QString enumOf(const QString &label) const { return m_enums.value(label); }
    QString numberOf(const QString &label) const { return m_numbers.value(label); }

    const QString &current() const { return m_current; }
    void setCurrent(const QString &label) { m_current = label; }

private:
    QJsonObject m_list;
    QMap<QString, QString> m_enums;
    QMap<QString, QString> m_numbers;
    QString m_current = QStringLiteral("Offline");
};

#endif // AGENTSTATES_H
