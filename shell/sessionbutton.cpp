/*
 * A push button that holds a session id and emits it on press rather than on release.
 */
#include "sessionbutton.h"

SessionButton::SessionButton(QWidget *parent)
    : QPushButton(parent)
{
    setStyleSheet(QStringLiteral("QPushButton { }"));
    connect(this, &QPushButton::pressed, this, &SessionButton::ontriggered);
}

void SessionButton::ontriggered()
{
    emit actionClicked(m_sessionId);
}
