/*
 * Fills "{{key}}" placeholders in screen-pop conditions, URLs and program arguments. fillWith
 * walks the text once, asking placeholderAt for a placeholder at each index and lookup for its
 * value, and copies every other character. fillCondition steps through the rest with nextState, a
 * small scanner of script syntax, so each value is encoded for the place it lands. Values are
 * appended to the output and never scanned again, so a value holding "{{x}}" stays as it is.
 */
#include "screenpop/placeholderfiller.h"

#include "protocol/screenpopwords.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

const QString Open = QStringLiteral("{{");
const QString Close = QStringLiteral("}}");

// Finds the placeholder starting at `index`; returns its length (0 when there is none).
int placeholderAt(const QString &text, int index, QString *key)
{
    // Example: in "a{{f}}b" at index 1 the key is "f" and the length 5; "{{f" with no closing
    // braces gives 0. The key is not trimmed, so "{{ f }}" looks up " f ".
    if (!text.midRef(index).startsWith(Open))
        return 0;
    const int end = text.indexOf(Close, index + Open.size());
    if (end < 0)
        return 0;
    *key = text.mid(index + Open.size(), end - index - Open.size());
    return end + Close.size() - index;
}

// Until one of these has been written, the text so far could still be a scheme.
bool schemePending(const QString &written)
{
    // Example: after "http" the scheme is still open; after "http:" it is settled.
    for (const QChar c : written) {
        if (c == QLatin1Char(':') || c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#'))
            return false;
    }
    return true;
}

} // namespace

PlaceholderFiller::PlaceholderFiller(const QHash<QString, QString> &profile, const QString &token,
                                     const QHash<QString, QString> &event)
    : m_profile(profile)
    , m_token(token)
    , m_event(event)
{
}

bool PlaceholderFiller::isWebUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool PlaceholderFiller::lookup(const QString &key, QString *value, Origin *origin) const
{
    // The profile is asked first, so a profile key hides an event value of the same name.
    if (m_profile.contains(key)) {
        *value = m_profile.value(key);
        *origin = Origin::Profile;
        return true;
    }
    if (key == ScreenPopTrigger::SecretToken && !m_token.isEmpty()) {
        *value = m_token;
        *origin = Origin::Outside;
        return true;
    }
    if (m_event.contains(key)) {
        *value = m_event.value(key);
        *origin = Origin::Outside;
        return true;
    }
    return false;
}

bool PlaceholderFiller::bareLiteral(const QString &value, QString *literal)
{
    // Numbers as JSON writes them: "12", "-0.5" and "1e3" match, while "012", "+1", "0x10" and
    // "1." do not.
    static const QRegularExpression number(QStringLiteral(R"(^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?$)"));
    if (value == QLatin1String("true") || value == QLatin1String("false")) {
        *literal = value;
        return true;
    }
    if (number.match(value).hasMatch()) {
        // Parenthesised, so that "x -{{n}}" with -5 cannot turn into a decrement.
        *literal = QLatin1Char('(') + value + QLatin1Char(')');
        return true;
    }
    return false;
}

QString PlaceholderFiller::stringContent(const QString &value)
{
    // Everything but letters and digits as \uXXXX: right inside any kind of quotes,
    // and a syntax error, never code, should the string be misjudged as bare.
    QString content;
    // Room for the worst case, six characters for each one.
    content.reserve(value.size() * 6);
    for (const QChar c : value) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            content += c;
        else
            content += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return content;
}

PlaceholderFiller::Scan PlaceholderFiller::nextState(Scan state, const QString &text, int *index, QString *out,
                                                     QVector<int> *substitutions)
{
    // Each call takes at least one character and appends it unchanged, so all code outside filled
    // placeholders is copied as it is.
    const QChar c = text.at(*index);
    const QChar next = *index + 1 < text.size() ? text.at(*index + 1) : QChar();
    auto take = [&](int count) {
        *out += text.midRef(*index, count);
        *index += count;
    };
    switch (state) {
    case Scan::Code:
        take(1);
        if (c == QLatin1Char('\''))
            return Scan::SingleQuoted;
        if (c == QLatin1Char('"'))
            return Scan::DoubleQuoted;
        if (c == QLatin1Char('`'))
            return Scan::Template;
        if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
            take(1);
            return Scan::LineComment;
        }
        if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            take(1);
            return Scan::BlockComment;
        }
        if (substitutions->isEmpty())
            return Scan::Code;
        // Inside "${...}" braces are counted, so the '}' of an object literal as in `${ {a:1}.a }`
        // does not end the substitution; only a '}' at depth zero returns to the template.
        if (c == QLatin1Char('{')) {
            ++substitutions->last();
        } else if (c == QLatin1Char('}')) {
            if (substitutions->last() == 0) {
                substitutions->removeLast();
                return Scan::Template;
            }
            --substitutions->last();
        }
        return Scan::Code;
    case Scan::SingleQuoted:
    case Scan::DoubleQuoted:
    case Scan::Template: {
        // An escape takes the next character along, so \" does not close a double-quoted string; a
        // trailing backslash takes only itself.
        if (c == QLatin1Char('\\')) {
            take(next.isNull() ? 1 : 2);
            return state;
        }
        // "${" opens code inside the template, up to its matching "}".
        if (state == Scan::Template && c == QLatin1Char('$') && next == QLatin1Char('{')) {
            take(2);
            substitutions->append(0);
            return Scan::Code;
        }
        take(1);
        const QChar quote = state == Scan::SingleQuoted ? QLatin1Char('\'')
            : state == Scan::DoubleQuoted              ? QLatin1Char('"')
                                                        : QLatin1Char('`');
        return c == quote ? Scan::Code : state;
    }
    case Scan::LineComment:
        take(1);
        return c == QLatin1Char('\n') ? Scan::Code : state;
    case Scan::BlockComment:
        if (c == QLatin1Char('*') && next == QLatin1Char('/')) {
            take(2);
            return Scan::Code;
        }
        take(1);
        return state;
    }
    return state;
}

bool PlaceholderFiller::fillCondition(const QString &condition, QString *script) const
{
    QString out;
    Scan state = Scan::Code;
    QVector<int> substitutions;
    int index = 0;
    while (index < condition.size()) {
        QString key;
        const int length = placeholderAt(condition, index, &key);
        QString value;
        Origin origin;
        // Placeholders inside comments and unknown keys are not filled; nextState copies them one
        // character at a time.
        const bool fills = length > 0 && state != Scan::LineComment && state != Scan::BlockComment
            && lookup(key, &value, &origin);
        if (!fills) {
            state = nextState(state, condition, &index, &out, &substitutions);
            continue;
        }
        // In code a value must be a bare literal, or the whole condition is refused; in quotes it
        // becomes escaped content. Example: with n = "5", "{{n}} > 3" becomes "(5) > 3", and "x;y"
        // in code refuses the condition.
        if (state == Scan::Code) {
            QString literal;
            if (!bareLiteral(value, &literal))
                return false;
            out += literal;
        } else {
            out += stringContent(value);
        }
        index += length;
    }
    *script = out;
    return true;
}

template<typename Insert>
QString PlaceholderFiller::fillWith(const QString &text, Insert insert) const
{
    QString out;
    int index = 0;
    while (index < text.size()) {
        QString key;
        const int length = placeholderAt(text, index, &key);
        QString value;
        Origin origin;
        // Unknown keys and lone braces are copied one character at a time, so a "{{" later inside
        // them is still tried.
        if (length == 0 || !lookup(key, &value, &origin)) {
            out += text.at(index++);
            continue;
        }
        insert(&out, value, origin);
        index += length;
    }
    return out;
}

bool PlaceholderFiller::fillUrl(const QString &url, QString *filled) const
{
    bool outsideScheme = false;
    *filled = fillWith(url, [&](QString *out, const QString &value, Origin origin) {
        // Profile values go in as they are. An outside value written before any ':', '/', '?' or
        // '#' could form the scheme, so it goes in unencoded and is flagged; later outside values
        // are percent-encoded, e.g. "a:b" after "?q=" becomes "a%3Ab".
        if (origin == Origin::Profile) {
            *out += value;
        } else if (schemePending(*out)) {
            outsideScheme = true;
            *out += value;
        } else {
            *out += QString::fromLatin1(QUrl::toPercentEncoding(value));
        }
    });
    // The http or https check applies only when an outside value may have set the scheme.
    return !outsideScheme || isWebUrl(QUrl(*filled, QUrl::TolerantMode));
}

QString PlaceholderFiller::fillText(const QString &text) const
{
    return fillWith(text, [](QString *out, const QString &value, Origin) { *out += value; });
}
