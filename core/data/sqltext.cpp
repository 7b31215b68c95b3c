/*
 * Builds SQL filter text from outside values by quoting. Identifiers get double quotes, values get
 * single quotes, and LIKE patterns escape their wildcards. equals and contains combine these
 * pieces for the models' filters.
 */
#include "data/sqltext.h"

namespace {

const QChar LikeEscape = QLatin1Char('\\');

QString identifier(const QString &column)
{
    // Doubles inner double quotes: a"b becomes "a""b".
    return QLatin1Char('"') + QString(column).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

QString escapedForLike(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        // 50%_off becomes 50\%\_off, so contains matches it literally.
        if (c == LikeEscape || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped += LikeEscape;
        escaped += c;
    }
    return escaped;
}

} // namespace

namespace SqlText {

QString literal(const QString &text)
{
    // O'Neil becomes 'O''Neil'.
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
}

QString equals(const QString &column, const QString &value)
{
    return identifier(column) + QLatin1String(" = ") + literal(value);
}

QString contains(const QString &column, const QString &value)
{
    // contains("contact_name", "a%") yields "contact_name" LIKE '%a\%%' ESCAPE '\'.
    return identifier(column) + QLatin1String(" LIKE ")
        + literal(QLatin1Char('%') + escapedForLike(value) + QLatin1Char('%')) + QLatin1String(" ESCAPE ")
        + literal(LikeEscape);
}

} // namespace SqlText
