/*
 * Maps a contact's state code and display text to the colour of its presence dot.
 */
#include "presence/userstatus.h"

namespace {

bool isGreen(int state)
{
    switch (state) {
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 9:
        return true;
    default:
        return false;
    }
}

bool looksOffline(const QString &dispState)
{
    return dispState.isEmpty() || dispState == QLatin1String("Unknown") || dispState == QLatin1String("Offline");
}

} // namespace

UserStatus::UserStatus(QObject *parent)
    : QObject(parent)
{
}

QColor UserStatus::getStatusColor() const
{
    const QColor grey(QStringLiteral("grey"));
    const QColor red(QStringLiteral("red"));
    // Worked cases: -1 with "Offline" gives grey and -1 with "Busy" gives red. Code 1 gives grey,
    // codes 3–7 and 9 give green, and any other code, such as 2 or 8, gives red.
    if (m_state == -1)
        return looksOffline(m_dispState) ? grey : red;
    if (m_state == 1)
        return grey;
    return isGreen(m_state) ? QColor(QStringLiteral("green")) : red;
}

QString UserStatus::getDispState() const
{
    return m_dispState;
}

void UserStatus::setState(int state)
{
    m_state = state;
    emit statusColorChanged();
}

void UserStatus::setDispState(const QString &dispState)
{
    // When the code is -1 the colour depends on this text, yet no signal is emitted here, so
    // bindings refresh only on the next setState.
    m_dispState = dispState;
}

void UserStatus::setName(const QString &name)
{
    m_name = name;
}
