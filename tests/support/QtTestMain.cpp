// main() of the tests that need a QApplication: widgets, timers, events.
#include <DeviceThread.h>

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // On the offscreen platform the test takes the platform's own theme,
    // whatever the desktop asks for: a desktop theme plugin (GTK's, under
    // GNOME's QT_QPA_PLATFORMTHEME=gtk3) would bring GTK and its threads into
    // the process, and the leak check at exit would fail on them.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen")
        qputenv("QT_QPA_PLATFORMTHEME", "offscreen");
    QApplication app(argc, argv);
    // A connect, read or write of the network library, a one-shot exchange,
    // a process start or a camera call on the GUI thread ends the test.
    DeviceThread::installGuiThreadCheck(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
