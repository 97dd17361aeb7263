/*
 * Creates the Qt application object a suite needs, QApplication or QGuiApplication, before Google
 * Test runs.
 */
#include <gtest/gtest.h>

#ifdef PACKDROP_WIDGET_SUITE
#include <QApplication>
using TTestApplication = QApplication;
#else
#include <QGuiApplication>
using TTestApplication = QGuiApplication;
#endif

// The suites run headless.
int main(int argc, char** argv)
{
    // Keeps a platform the environment already names, else offscreen. It is set before the
    // application object reads it.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    TTestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
