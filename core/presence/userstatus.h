#ifndef USERSTATUS_H
#define USERSTATUS_H

#include <QColor>
#include <QObject>
#include <QString>

// The presence of one contact as the contact list shows it: a state code, the
// text for the tooltip and the colour of the presence dot.
class UserStatus : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QColor statusColor READ getStatusColor NOTIFY statusColorChanged)
public:
    explicit UserStatus(QObject *parent = nullptr);

    Q_INVOKABLE QColor getStatusColor() const;
    Q_INVOKABLE QString getDispState() const;

    // Emits statusColorChanged on every call, also when the code is unchanged.
    void setState(int state);
    void setDispState(const QString &dispState);
    void setName(const QString &name);
    int state() const { return m_state; }
    QString name() const { return m_name; }

signals:
    void statusColorChanged();

private:
    QString m_name;
    QString m_dispState = QStringLiteral("Unknown");
    int m_state = -1;
};

#endif // USERSTATUS_H
