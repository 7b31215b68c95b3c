/*
 * Loads the agent's identity from the account settings group, one string per field; a key that is
 * missing or not a string comes back as empty text.
 */
#include "serverlink/agentidentity.h"

#include "datastore.h"
#include "protocol/settingskeys.h"

AgentIdentity AgentIdentity::read(DataStore *store)
{
    // A null store gives a default identity with every field empty.
    if (!store)
        return {};
    auto field = [store](const char *name) {
        return store->getData(QLatin1String(SettingsKeys::AccountInfoGroup), QLatin1String(name)).toString();
    };
    AgentIdentity identity;
    identity.agentId = field(SettingsKeys::AgentIdKey);
    identity.firstName = field(SettingsKeys::FirstNameKey);
    identity.lastName = field(SettingsKeys::LastNameKey);
    identity.emailId = field(SettingsKeys::EmailIdKey);
    identity.tenant = field(SettingsKeys::TenantKey);
    identity.password = field(SettingsKeys::AgentPasswordKey);
    identity.profileId = field(SettingsKeys::ProfileIdKey);
    return identity;
}
