#ifndef PLACEHOLDERFILLER_H
#define PLACEHOLDERFILLER_H

#include <QHash>
#include <QString>
#include <QUrl>
#include <QVector>

// Fills the "{{key}}" placeholders of a screen-pop rule in one pass: text that
// has been inserted is never scanned again. Values come from the agent's
// profile, the secret token and the triggering event, looked up in that order;
// an unknown key stays in the text as it is. Event values and the token come
// from outside the agent's configuration and are inserted according to where
// they land.
class PlaceholderFiller
{
public:
    // An empty `token` leaves "{{secret_token}}" in place.
    PlaceholderFiller(const QHash<QString, QString> &profile, const QString &token,
                      const QHash<QString, QString> &event);

    // A script expression. A value inside a quoted string becomes escaped string
    // content; a bare value (also one inside a template literal's "${...}") must
    // be a number or a boolean, else the condition cannot hold and this returns false.
    bool fillCondition(const QString &condition, QString *script) const;
    // A URL. Outside values are percent-encoded, except one that would decide the
    // scheme: it is inserted as it is and the URL must then be http or https, else
    // this returns false.
    bool fillUrl(const QString &url, QString *filled) const;
    // One program argument: values as they are.
    QString fillText(const QString &text) const;

    // True for http and https, the only schemes that outside values may choose.
    static bool isWebUrl(const QUrl &url);

private:
    enum class Origin { Profile, Outside };
    enum class Scan { Code, SingleQuoted, DoubleQuoted, Template, LineComment, BlockComment };

    bool lookup(const QString &key, QString *value, Origin *origin) const;
    // Copies `text`, handing the value of each known placeholder to `insert`.
    template<typename Insert>
    QString fillWith(const QString &text, Insert insert) const;
    static bool bareLiteral(const QString &value, QString *literal);
    static QString stringContent(const QString &value);
    // `substitutions` holds, per open "${" of a template literal, the braces
    // opened inside it and not yet closed.
    static Scan nextState(Scan state, const QString &text, int *index, QString *out, QVector<int> *substitutions);

    QHash<QString, QString> m_profile;
    QString m_token;
    QHash<QString, QString> m_event;
};

#endif // PLACEHOLDERFILLER_H
