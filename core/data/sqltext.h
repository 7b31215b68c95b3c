#ifndef SQLTEXT_H
#define SQLTEXT_H

#include <QString>

// The one place where outside text becomes part of SQL: model filters hold
// their values as string literals. Every other value is a bound parameter.
namespace SqlText {
// 'text' with each single quote doubled.
QString literal(const QString &text);
// "column" = 'value'
QString equals(const QString &column, const QString &value);
// "column" LIKE '%value%', with the value's own % and _ matched literally.
QString contains(const QString &column, const QString &value);
}

#endif // SQLTEXT_H
