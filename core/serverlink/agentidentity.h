#ifndef AGENTIDENTITY_H
#define AGENTIDENTITY_H

#include <QString>

class DataStore;

// Who the agent is, as provisioning stored it (group "account_info").
struct AgentIdentity {
    QString agentId;
    QString firstName;
    QString lastName;
    QString emailId;
    QString tenant;
    QString password;
    QString profileId;

    // Empty fields without a store.
    static AgentIdentity read(DataStore *store);
};

#endif // AGENTIDENTITY_H
