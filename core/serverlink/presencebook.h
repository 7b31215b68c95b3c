#ifndef PRESENCEBOOK_H
#define PRESENCEBOOK_H

#include <QJsonArray>
#include <QString>
#include <QVariantList>

// Colleagues' presence as the server or the softphone reports it: kept in the
// user-status registry and shown in the contact completion model.
class PresenceBook
{
public:
    // The server's agent list: one entry per colleague.
    void updateList(const QJsonArray &agents);
    void update(const QString &numberText, const QString &displayText, const QString &stateCode);
    // The contact manager's list replaces the completion model's rows.
    void fill(const QVariantList &contacts);
    // A contact the agent added; any other action is ignored.
    void add(const QString &contactInfo);
};

#endif // PRESENCEBOOK_H
