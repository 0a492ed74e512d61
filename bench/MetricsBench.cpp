// The metrics endpoint's cost on the console: the real main window against
// the simulator, its endpoint on, its device monitor pinging (every 500 ms,
// as the demo). Measured in the same run:
//   - the process' CPU time and the GUI thread's longest gap (a 10 ms
//     heartbeat) over a quiet stretch, the reference, and over a stretch
//     scraped every second;
//   - the CPU time of a scrape from a burst of back-to-back scrapes, the
//     client's own CPU time taken out.
//
//   bench_metrics [--seconds S] [--burst N]
#include <MainWindow.h>
#include <MetricsEndpoint.h>
#include <WallMetrics.h>
#include <panoryx.h>

#include <DemoConfig.h>
#include <QtWait.h>
#include <SimProcess.h>
#include <TestSupport.h>

#include <GuiHeartbeat.h>

#include <crutil/crutil.h>

#include <QApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Sums user and system time of the whole process, so the figure covers every thread, the scraping
// client's included; that is why callers take the client's own time out.
double processCpu()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU time of the calling thread only; the client threads read it at their start and end to learn
// their own share of processCpu.
double threadCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// One GET /metrics; the bytes of the answer.
size_t scrape(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size_t total = 0;
    // When the connect fails, nothing is sent and the answer counts as 0 bytes.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        const char request[] = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
        char buffer[65536];
        // The loop ends only when the endpoint closes the connection or recv fails, so the total
        // is the whole HTTP answer, headers included.
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            total += static_cast<size_t>(n);
    }
    ::close(fd);
    return total;
}

// Binding to port 0 (the zeroed address) lets the kernel pick a free loopback port, which is read
// back and released so the endpoint can be told to listen on it.
uint16_t freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// cpuSeconds is the whole process over the stretch, client included; longestGap comes from the
// heartbeat; bytes is the size of the last answer only.
struct Stretch {
    double cpuSeconds = 0;
    double clientCpuSeconds = 0;
    double longestGap = 0;
    int scrapes = 0;
    size_t bytes = 0;
};

// seconds of the console's event loop; scrapes every intervalMs from another
// thread (0: none).
Stretch stretch(Tessary::metrics::GuiHeartbeat &heartbeat, uint16_t port, double seconds,
                int intervalMs)
{
    Stretch s;
    // Atomics because the client thread writes these while the main thread waits in the event
    // loop.
    std::atomic<bool> stop{false};
    std::atomic<double> clientCpu{0};
    std::atomic<int> scrapes{0};
    std::atomic<size_t> bytes{0};
    const double cpu0 = processCpu();
    // Resetting makes the longest gap cover only this stretch, not the warm-up or an earlier
    // stretch.
    heartbeat.reset();
    std::thread client([&] {
        const double c0 = threadCpu();
        // With intervalMs 0 the loop never runs, so the client only measures its own near-zero
        // time and the stretch is a quiet one.
        while (intervalMs > 0 && !stop) {
            bytes = scrape(port);
            ++scrapes;
            std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
        }
        clientCpu = threadCpu() - c0;
    });
    QElapsedTimer clock;
    clock.start();
    testsupport::waitUntil([&] { return clock.elapsed() >= seconds * 1000; },
                           static_cast<int>(seconds * 1000) + 1000);
    // The client is stopped and joined before the process' CPU is read, so all of its scrapes fall
    // inside the measured total.
    stop = true;
    client.join();
    s.cpuSeconds = processCpu() - cpu0;
    s.clientCpuSeconds = clientCpu;
    s.longestGap = heartbeat.longestGapSeconds();
    s.scrapes = scrapes;
    s.bytes = bytes;
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = 20;
    int burst = 300;
    // Each flag takes the next argument as its value; a flag given last, with no value after it,
    // is ignored.
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds")
            seconds = std::atof(argv[++i]);
        else if (a == "--burst")
            burst = std::atoi(argv[++i]);
    }
    QApplication app(argc, argv);
    testsupport::SimProcess sim;
    if (!sim.start()) {
        std::fprintf(stderr, "bench_metrics: the simulator did not start: %s\n",
                     sim.lastError().c_str());
        return 1;
    }
    testsupport::ScratchDir work;
    const fs::path previous = fs::current_path();
    // The model is opened by the relative name "calinput.cfg", so the scratch folder must be
    // current; the old folder is restored at the end.
    fs::current_path(work.path());
    crSetLogToStderr(false);
    const uint16_t port = freePort();
    std::string text = testsupport::demoConfig(sim);
    const std::string frontend = "[frontend 0]\n";
    // Puts the listen line right after the "[frontend 0]" header; with port 40123 it reads
    // MetricsListen = s "40123".
    text.insert(text.find(frontend) + frontend.size(),
                "MetricsListen = s \"" + std::to_string(port) + "\"\n");
    testsupport::writeFile(work.path() / "calinput.cfg", text);

    int status = 0;
    {
        panoryx model("calinput.cfg");
        const auto endpoint = Tessary::MetricsEndpoint::startFor(model);
        if (!endpoint) {
            std::fprintf(stderr, "bench_metrics: the endpoint did not start\n");
            return 1;
        }
        Tessary::MainWindow window(&model);
        window.show();
        Tessary::metrics::GuiHeartbeat heartbeat;
        // The warm-up's result is discarded; it only absorbs the first paint and first pings
        // before the measured stretches.
        stretch(heartbeat, port, 3, 0); // warm-up: first paint, first pings

        const Stretch quiet = stretch(heartbeat, port, seconds, 0);
        const Stretch scraped = stretch(heartbeat, port, seconds, 1000);
        // Runs burst × 20 ms at one scrape per 20 ms; with the default 300 that is 6 s and about
        // 300 scrapes.
        const Stretch flat = stretch(heartbeat, port, 0.001 * burst * 20, 20);

        // The burst: back to back from another thread, the process' CPU less
        // the client's, less the quiet stretch's rate over the burst's time.
        const double cpu0 = processCpu();
        double client = 0;
        QElapsedTimer clock;
        clock.start();
        std::thread burster([&] {
            const double c0 = threadCpu();
            for (int i = 0; i < burst; ++i)
                scrape(port);
            client = threadCpu() - c0;
        });
        burster.join();
        const double elapsed = clock.elapsed() / 1000.0;
        // The console's idle cost over the burst is taken out at the quiet rate; a quiet 0.2 s
        // over 20 s is 1% of a core, so a 0.5 s burst loses 0.005 s.
        const double burstCpu = processCpu() - cpu0 - client - quiet.cpuSeconds / seconds * elapsed;
        const double perScrape = burstCpu / burst;
        // The extra CPU per scrape over the quiet stretch; the max keeps the division defined when
        // no scrape completed.
        const double scrapedExtra =
            (scraped.cpuSeconds - scraped.clientCpuSeconds - quiet.cpuSeconds) /
            std::max(1, scraped.scrapes);

        std::printf("answer: %zu bytes (demo wall, 2 projectors)\n", scraped.bytes);
        std::printf("CPU per scrape, burst of %d: %.0f us (%.1f ms wall time for the burst)\n",
                    burst, perScrape * 1e6, elapsed * 1e3);
        std::printf("console CPU, quiet: %.2f%% of a core; scraped every second: %.2f%% "
                    "(extra per scrape: %.0f us)\n",
                    100 * quiet.cpuSeconds / seconds,
                    100 * (scraped.cpuSeconds - scraped.clientCpuSeconds) / seconds,
                    scrapedExtra * 1e6);
        std::printf("longest GUI gap over %.0f s: quiet %.1f ms, scraped every second %.1f ms "
                    "(ratio %.2f), scraped every 20 ms %.1f ms\n",
                    seconds, quiet.longestGap * 1e3, scraped.longestGap * 1e3,
                    scraped.longestGap / std::max(1e-9, quiet.longestGap), flat.longestGap * 1e3);
        std::printf("ratio gui_gap_scraped_vs_quiet %.3f\n",
                    scraped.longestGap / std::max(1e-9, quiet.longestGap));
        std::printf("cpu ratio console_scraped_vs_quiet %.3f\n",
                    (scraped.cpuSeconds - scraped.clientCpuSeconds) /
                        std::max(1e-9, quiet.cpuSeconds));
    }
    fs::current_path(previous);
    return status;
}
