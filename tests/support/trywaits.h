#ifndef TRYWAITS_H
#define TRYWAITS_H

#include <QTest>

// Every test's QTRY_* waits up to 30 s instead of Qt's 5 s: on a busy CI
// machine a sign that comes within a second alone can take longer. A wait
// still ends as soon as its condition holds. Included in every test's sources
// by vexto_add_test.
constexpr int TryWaitMs = 30000;

#undef QTRY_VERIFY
#undef QTRY_VERIFY2
#undef QTRY_COMPARE
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT((expr), TryWaitMs)
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT((expr), (messageExpression), TryWaitMs)
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT((expr), expected, TryWaitMs)

#endif // TRYWAITS_H
