#ifndef SESSIONBUTTON_H
#define SESSIONBUTTON_H

#include <QPushButton>
#include <QUuid>

// A session's button on the session bar; a press (not a full click) selects it.
class SessionButton : public QPushButton
{
    Q_OBJECT
public:
    explicit SessionButton(QWidget *parent = nullptr);

    void setSessionId(const QUuid &sessionId) { m_sessionId = sessionId; }
    QUuid sessionId() const { return m_sessionId; }

signals:
    void actionClicked(QUuid id);

private slots:
    void ontriggered();

private:
    QUuid m_sessionId;
};

#endif // SESSIONBUTTON_H
