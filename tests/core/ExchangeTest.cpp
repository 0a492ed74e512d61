// The exchange pattern: steps on the device thread, pauses and questions
// resume on the GUI thread; an exchange ends with its owner wherever it
// stands; a person can stop a job that waits on a silent peer.
#include <DeviceThread.h>
#include <Exchange.h>
#include <ScriptedDialogService.h>

#include <crutil/crutil.h>

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QtWait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using testsupport::waitUntil;

namespace {

// Runs the sum on the device thread under the label "the adder", then hands it back through the
// coroutine. The job writes its own thread id through `where`, and the test reads it only after
// the trace shows the step finished.
exchange::Task<int> addOnDevice(DeviceThread &device, int a, int b, std::thread::id *where)
{
    // The lambda captures a, b and the pointer by value because it runs later, on the device
    // thread, after this frame has suspended.
    auto add = [a, b, where] {
        *where = std::this_thread::get_id();
        return a + b;
    };
    const int sum = co_await exchange::onDevice(device, QStringLiteral("the adder"), add);
    co_return sum;
}

// Pushes exactly four trace entries in a fixed order: a nested device step, a 20 ms pause, then a
// question. The test treats a trace size of 4 as "the whole sequence ran".
exchange::Task<void> sequence(DeviceThread &device, std::vector<std::string> &trace,
                              std::thread::id *jobThread)
{
    trace.push_back("start");
    const int sum = co_await addOnDevice(device, 2, 3, jobThread);
    trace.push_back("sum " + std::to_string(sum));
    co_await exchange::pause(20);
    trace.push_back("paused");
    // The question goes through the dialog service. The test's ScriptedDialogService answers No,
    // so the last entry is "no", and any other answer would read "yes".
    const DialogResult answer = co_await exchange::ask(QStringLiteral("Go on?"), QStringLiteral("Q"),
                                                       DialogButtons::YesNo);
    trace.push_back(answer == DialogResult::No ? "no" : "yes");
}

// Checks that start() runs the coroutine synchronously up to its first suspension. That is why
// "start" is already there before any event is processed.
TEST(Exchange, StepsRunOnTheDeviceThreadAndResumeOnTheGuiThread)
{
    ScriptedDialogService dialogs;
    dialogs.answer(DialogResult::No);
    DeviceThread device;
    QObject owner;
    std::vector<std::string> trace;
    std::thread::id jobThread;
    exchange::start(&owner, sequence(device, trace, &jobThread));
    // Up to its first step at once, then back to the event loop.
    EXPECT_EQ(trace, std::vector<std::string>{"start"});
    ASSERT_TRUE(waitUntil([&] { return trace.size() == 4; }));
    EXPECT_EQ(trace, (std::vector<std::string>{"start", "sum 5", "paused", "no"}));
    // The job's recorded thread must differ from the test's, which runs as the GUI thread.
    EXPECT_NE(jobThread, std::this_thread::get_id());
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.dialogs()[0].text, QStringLiteral("Go on?"));
}

// `resumed` is set only if the coroutine comes back after its device step. The test uses it to see
// whether the continuation ran.
exchange::Task<void> waitLong(DeviceThread &device, std::atomic<bool> &jobEnded, bool &resumed)
{
    // jobEnded is atomic because the device thread writes it while the GUI thread polls it.
    auto slow = [&jobEnded] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        jobEnded = true;
    };
    co_await exchange::onDevice(device, QStringLiteral("slow"), slow);
    resumed = true;
}

TEST(Exchange, NothingRunsAfterItsOwnerIsGone)
{
    DeviceThread device;
    std::atomic<bool> jobEnded{false};
    bool resumed = false;
    auto owner = std::make_unique<QObject>();
    exchange::start(owner.get(), waitLong(device, jobEnded, resumed));
    // The owner is destroyed while the slow job still sleeps its 150 ms, so the finished result
    // must find no one to resume.
    owner.reset();
    ASSERT_TRUE(waitUntil([&] { return jobEnded.load(); }));
    // The result had nowhere to go.
    QCoreApplication::processEvents();
    // The predicate is never true, so the call only returns at its limit. This lets about 100 ms
    // of events run, giving a stray resumption the chance to show up.
    waitUntil([] { return false; }, 100);
    EXPECT_FALSE(resumed);
}

// A peer that accepts and never answers.
class SilentPeer {
public:
    // `addr` is zero-initialised, so the port is 0 and the system picks a free one. getsockname
    // then reads the chosen port back. The socket listens with a backlog of 4 but never accepts or
    // writes, so a connect succeeds and a read waits.
    SilentPeer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(fd_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
        // ntohs turns the port from network byte order before it is printed as decimal text for
        // the connect call.
        port_ = std::to_string(ntohs(addr.sin_port));
    }
    ~SilentPeer() { ::close(fd_); }
    const std::string &port() const { return port_; }

private:
    int fd_;
    std::string port_;
};

// The result stays 0 until the step resumes, and the job maps any read error to -1. The tests
// therefore wait for a non-zero result.
exchange::Task<void> readSilent(DeviceThread &device, const std::string &port, int deadlineMs,
                                int &result)
{
    // The port string is copied into the lambda because the lambda runs on the device thread.
    auto read = [port] {
            const uint32_t sock = cr_simple_net_connect_to("127.0.0.1", port.c_str());
            cr_simple_net_op_t op;
            cr_simple_net_op_init(&op);
            op.socket = sock;
            uint32_t word = cr_simple_net_read_U4(&op);
            const int failed = op.error;
            cr_simple_net_close(sock);
            return failed ? -1 : static_cast<int>(word);
        };
    // A deadline of 0 leaves the wait unbounded, which the stop and offer tests rely on. 200
    // bounds it in the deadline test.
    result = co_await exchange::onDevice(device, QStringLiteral("the silent peer"), read, deadlineMs);
}

TEST(Exchange, StoppingEndsAJobThatWaitsOnASilentPeer)
{
    SilentPeer peer;
    DeviceThread device;
    QObject owner;
    int result = 0;
    QElapsedTimer clock;
    clock.start();
    exchange::start(&owner, readSilent(device, peer.port(), 0, result));
    // waitingFor() is empty until the job is inside its wait, so stopWaiting() is only tried once
    // there is something to stop.
    ASSERT_TRUE(waitUntil([&] { return !device.waitingFor().isEmpty(); }));
    EXPECT_EQ(device.waitingFor(), QStringLiteral("the silent peer"));
    EXPECT_TRUE(device.stopWaiting());
    ASSERT_TRUE(waitUntil([&] { return result != 0; }, 10000));
    EXPECT_EQ(result, -1);
    // Far inside the library's 30 s inactivity limit.
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_FALSE(device.stopWaiting()); // nothing runs any more
}

// No one stops this job. The 200 ms deadline alone must end the read, giving -1.
TEST(Exchange, AJobsDeadlineBoundsItsWaits)
{
    SilentPeer peer;
    DeviceThread device;
    QObject owner;
    int result = 0;
    exchange::start(&owner, readSilent(device, peer.port(), 200, result));
    ASSERT_TRUE(waitUntil([&] { return result != 0; }, 10000));
    EXPECT_EQ(result, -1);
}

// The 15 s limit leaves room for an offer that only appears after three seconds. The handler stops
// the wait itself in place of a person.
TEST(Exchange, TheOfferToStopWaitingComesAfterThreeSecondsAndGoesWithTheStep)
{
    SilentPeer peer;
    DeviceThread device;
    QObject owner;
    QString offeredFor;
    QPointer<QObject> offerContext;
    // installWaitOffer returns the handler it replaced, so the test restores it afterwards and
    // later tests see the usual offer.
    const exchange::WaitOffer previous =
        exchange::installWaitOffer([&](DeviceThread &d, const QString &what, QObject *context) {
            offeredFor = what;
            offerContext = context;
            d.stopWaiting();
        });
    int result = 0;
    exchange::start(&owner, readSilent(device, peer.port(), 0, result));
    ASSERT_TRUE(waitUntil([&] { return result != 0; }, 15000));
    exchange::installWaitOffer(previous);
    EXPECT_EQ(offeredFor, QStringLiteral("the silent peer"));
    EXPECT_EQ(result, -1);
    // A QPointer becomes null when its object is destroyed, so this shows the offer's context went
    // away with the step.
    EXPECT_TRUE(offerContext.isNull());
}

} // namespace
