/*
 * Formats an engine failure as one line of title, reason and status.
 */
#include "engineerror.h"

QString EngineError::info() const
{
    return QStringLiteral("%1: %2 (status=%3)").arg(title, reason).arg(status);
}
