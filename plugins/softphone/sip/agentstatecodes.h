#ifndef AGENTSTATECODES_H
#define AGENTSTATECODES_H

#include <QHash>
#include <QString>

// Agent-state names as other agents' presence notes carry them, with their numeric codes.
const QHash<QString, int> &agentStateCodes();

#endif // AGENTSTATECODES_H
