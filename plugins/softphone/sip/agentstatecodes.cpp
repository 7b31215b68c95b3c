/*
 * Maps agent-state names to numeric codes through one table that is built on first use and shared
 * by reference with every caller.
 */
#include "agentstatecodes.h"

// Lookup is by exact, case-sensitive name, so "on hold" finds nothing; QHash::value() gives 0 for
// a missing name, and no entry uses 0.
const QHash<QString, int> &agentStateCodes()
{
    // A function-local static is built once, on the first call, even when threads reach it
    // together.
    static const QHash<QString, int> codes = {
        {QStringLiteral("Offline"), 1},
        {QStringLiteral("On Break"), 2},
        {QStringLiteral("Ready for Call"), 3},
        {QStringLiteral("Ready for Chat"), 4},
        {QStringLiteral("Ready for Email"), 5},
        {QStringLiteral("Ready for SM"), 6},
        {QStringLiteral("Ready for Tweet"), 7},
        {QStringLiteral("On After Session Work"), 8},
        {QStringLiteral("On Outbound"), 9},
        {QStringLiteral("Max No Answer"), 10},
        {QStringLiteral("Tea Break"), 101},
        {QStringLiteral("On Call"), 1000},
        {QStringLiteral("On Chat & Ready"), 1001},
        {QStringLiteral("On Email"), 1002},
        {QStringLiteral("On SM"), 1003},
        {QStringLiteral("On Tweet"), 1004},
        {QStringLiteral("On Max Chat"), 1005},
        {QStringLiteral("Call Offered"), 1006},
        {QStringLiteral("Chat Offered"), 1007},
        {QStringLiteral("More Chat Offered"), 1008},
        {QStringLiteral("Email Offered"), 1009},
        {QStringLiteral("SM Offered"), 1010},
        {QStringLiteral("Tweet Offered"), 1011},
        {QStringLiteral("On Internal Call"), 1012},
        {QStringLiteral("Calling Out"), 1013},
        {QStringLiteral("Internal Call offered"), 1014},
        {QStringLiteral("On Hold"), 1015},
    };
    return codes;
}
