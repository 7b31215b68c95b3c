/*
 * Defines main() for a QtTest program. A TestHome is built before the application object, so its
 * environment variables are set before Qt resolves any path; the test object then runs under
 * QTest::qExec. Locals are destroyed in reverse order, so the home outlives the application and
 * the test object. The 96 DPI attribute makes font sizes independent of the screen.
 */
#ifndef TESTMAIN_H
#define TESTMAIN_H

#include "testhome.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTest>

// Test entry points that give the whole test process a private HOME before Qt
// reads any path.
#define VEXTO_TEST_MAIN_IMPL(TestObject, AppClass)                                                                     \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        TestHome home;                                                                                                 \
        AppClass app(argc, argv);                                                                                      \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }

// Widget tests get a QApplication; VEXTO_TEST_GUILESS_MAIN uses QCoreApplication for tests that
// need no display.
#define VEXTO_TEST_MAIN(TestObject) VEXTO_TEST_MAIN_IMPL(TestObject, QApplication)
#define VEXTO_TEST_GUILESS_MAIN(TestObject) VEXTO_TEST_MAIN_IMPL(TestObject, QCoreApplication)

#endif // TESTMAIN_H
