/*
 * Percent-encodes the characters that could move a value out of its folder, and checks whether a
 * finished name still could.
 */
#include "safefilename.h"

namespace {

bool needsEscape(QChar c)
{
    // '%' is escaped too, so each "%XX" in a result comes from escaping and the encoding can be
    // undone.
    return c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char('%') || c.unicode() < 0x20
        || c.unicode() == 0x7f;
}

QString escaped(QChar c)
{
    // Two upper-case hex digits are enough, as every escaped character is below 0x80: '/' becomes
    // "%2F", a tab "%09".
    return QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

namespace SafeFileName {

QString part(const QString &value)
{
    if (value == QLatin1String(".") || value == QLatin1String(".."))
        return QString(value).replace(QLatin1Char('.'), QStringLiteral("%2E"));
    QString result;
    result.reserve(value.size());
    for (const QChar c : value)
        result += needsEscape(c) ? escaped(c) : QString(c);
    return result;
}

bool isUnsafe(const QString &name)
{
    // Without separators only the names "." and ".." leave a folder; part() keeps dots inside a name.
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return true;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

} // namespace SafeFileName
