// panoryx-ppsim: the simulated pixel processor. See docs/simulator.md.

#include "Options.h"
#include "Simulator.h"
#include "WallWindow.h"

#include <QApplication>
#include <QGuiApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <pthread.h>
#include <thread>

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    ppsim::Options options;
    std::string error;
    if (!ppsim::parseOptions(args, &options, &error)) {
        std::fprintf(stderr, "panoryx-ppsim: %s\n%s", error.c_str(), ppsim::usageText().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(ppsim::usageText().c_str(), stdout);
        return 0;
    }
    // The wall is painted without a screen unless it is to be shown; Qt's
    // runtime folder then lies in the state folder too.
    if (!options.show && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!options.show && !std::getenv("XDG_RUNTIME_DIR")) {
        std::error_code ec;
        std::filesystem::path runtime = std::filesystem::path(options.stateDir) / "runtime";
        std::filesystem::create_directories(runtime, ec);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ec);
        if (!ec)
            setenv("XDG_RUNTIME_DIR", std::filesystem::absolute(runtime).c_str(), 1);
    }

    // Termination signals are taken by one thread with sigwait; every other
    // thread inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<QGuiApplication> app;
    if (options.show)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QGuiApplication>(argc, argv);

    ppsim::Simulator simulator(options);
    if (!simulator.start(&error)) {
        std::fprintf(stderr, "panoryx-ppsim: %s\n", error.c_str());
        simulator.stop();
        return 1;
    }

    std::thread signalThread([&stopSignals] {
        int received = 0;
        sigwait(&stopSignals, &received);
        // The application object is a QApplication only with --show: it is
        // reached as what it always is.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
    });

    std::unique_ptr<ppsim::WallWindow> window;
    if (options.show) {
        window = std::make_unique<ppsim::WallWindow>(simulator);
        window->show();
    }
    std::printf("%s\n", simulator.readyLine().c_str());
    std::fflush(stdout);

    app->exec();
    window.reset();
    simulator.stop();
    crInfo("panoryx-ppsim: stopped");
    // The signal thread still waits when the window was closed by hand.
    pthread_kill(signalThread.native_handle(), SIGTERM);
    signalThread.join();
    return 0;
}
