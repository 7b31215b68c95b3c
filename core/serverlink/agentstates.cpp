/*
 * Builds the agent's state tables from the states-list setting text, parsed by StatesList, mapping
 * each display label to its server code and quick-dial number.
 */
#include "serverlink/agentstates.h"

#include "serverlink/stateslist.h"

const QString AgentStates::LoginLabel = QStringLiteral("Login");
const QString AgentStates::LogoutLabel = QStringLiteral("Logout");

void AgentStates::replaceList(const QString &statesListText)
{
    // Only the list changes; the lookup tables keep their old labels until reload.
    m_list = StatesList::parse(statesListText);
}

void AgentStates::reload(const QString &statesListText)
{
    m_list = StatesList::parse(statesListText);
    // Cleared first, so labels dropped from the list no longer resolve.
    m_enums.clear();
    m_numbers.clear();
    // QJsonObject iterates its keys in text order, so a later key wins a shared label.
    for (auto it = m_list.constBegin(); it != m_list.constEnd(); ++it) {
        const QJsonObject state = it.value().toObject();
        const QString label = StatesList::labelOf(state.value(QLatin1String(StatesList::StatusText)).toString());
        m_enums.insert(label, state.value(QLatin1String(StatesList::StateEnum)).toString());
        m_numbers.insert(label, state.value(QLatin1String(StatesList::StatusNumber)).toString());
    }
}
