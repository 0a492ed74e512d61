// The real ICMP echo pinger against the loopback interface.
#include <IcmpPinger.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Opens and closes an ICMP socket of this type to learn whether this host lets the process create
// one.
bool socketPermitted(int type)
{
    const int fd = ::socket(AF_INET, type, IPPROTO_ICMP);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Processes events until done() or a generous limit that only catches hangs.
template <typename Done> bool waitFor(Done done)
{
    // Completions arrive through the Qt event loop, so events are processed in 20 ms slices; 20 s
    // only catches hangs, and done() is checked once more so the final state is returned.
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Stores every completion in the order it is delivered.
struct Completions {
    std::vector<PingCompletedEventArgs> received;
    void attach(AsyncPinger &pinger)
    {
        pinger.setCompletedHandler(
            [this](const PingCompletedEventArgs &e) { received.push_back(e); });
    }
};

class IcmpPingerTest : public ::testing::TestWithParam<IcmpPinger::SocketKind> {
protected:
    // Each kind the host forbids is skipped; Automatic needs at least one of the two socket types.
    void SetUp() override
    {
        const auto kind = GetParam();
        if (kind == IcmpPinger::SocketKind::Datagram && !socketPermitted(SOCK_DGRAM))
            GTEST_SKIP() << "unprivileged ICMP sockets are not permitted here";
        if (kind == IcmpPinger::SocketKind::Raw && !socketPermitted(SOCK_RAW))
            GTEST_SKIP() << "raw ICMP sockets are not permitted here";
        if (kind == IcmpPinger::SocketKind::Automatic && !socketPermitted(SOCK_DGRAM) &&
            !socketPermitted(SOCK_RAW))
            GTEST_SKIP() << "no ICMP socket is permitted here";
    }
};

TEST_P(IcmpPingerTest, LoopbackAnswersWithTheTokenOnTheOwningThread)
{
    IcmpPinger pinger(GetParam());
    Completions completions;
    completions.attach(pinger);
    pinger.SendAsync("127.0.0.1", 5000, QVariant(7));
    // The handler may run only during event processing, never inside SendAsync.
    EXPECT_TRUE(completions.received.empty()) << "completed inside SendAsync";
    ASSERT_TRUE(waitFor([&] { return !completions.received.empty(); }));
    ASSERT_EQ(completions.received.size(), 1u);
    const PingCompletedEventArgs &e = completions.received[0];
    EXPECT_EQ(e.UserState.toInt(), 7);
    ASSERT_TRUE(e.Reply.has_value());
    EXPECT_EQ(e.Reply->Status, IPStatus::Success);
    EXPECT_EQ(e.Reply->Address, "127.0.0.1");
    // After a ping, Automatic has settled on a concrete socket kind.
    EXPECT_NE(pinger.socketKind(), IcmpPinger::SocketKind::Automatic);
    if (GetParam() != IcmpPinger::SocketKind::Automatic) {
        EXPECT_EQ(pinger.socketKind(), GetParam());
    }
}

TEST_P(IcmpPingerTest, OneOutstandingRequestPerPinger)
{
    IcmpPinger pinger(GetParam());
    Completions completions;
    completions.attach(pinger);
    pinger.SendAsync("127.0.0.1", 5000, QVariant(1));
    // A second request while one is outstanding throws runtime_error.
    EXPECT_THROW(pinger.SendAsync("127.0.0.1", 5000, QVariant(2)), std::runtime_error);
    ASSERT_TRUE(waitFor([&] { return !completions.received.empty(); }));
    // Once completed, the pinger takes the next request.
    pinger.SendAsync("127.0.0.1", 5000, QVariant(3));
    ASSERT_TRUE(waitFor([&] { return completions.received.size() == 2; }));
    // The tokens come back as 1 and 3; the rejected 2 never completes.
    EXPECT_EQ(completions.received[0].UserState.toInt(), 1);
    EXPECT_EQ(completions.received[1].UserState.toInt(), 3);
    for (const auto &e : completions.received)
        EXPECT_EQ(e.Reply->Status, IPStatus::Success);
}

// Several pingers at once, as the monitor runs them: every one gets its own
// reply, also where raw sockets see each other's traffic.
TEST_P(IcmpPingerTest, PingersRunningTogetherEachGetTheirOwnReply)
{
    // All four addresses are on the loopback network and answer; Address must match each pinger's
    // own target, so replies are not swapped.
    const char *targets[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
    std::vector<std::unique_ptr<IcmpPinger>> pingers;
    std::vector<Completions> completions(std::size(targets));
    for (size_t i = 0; i < std::size(targets); ++i) {
        pingers.push_back(std::make_unique<IcmpPinger>(GetParam()));
        completions[i].attach(*pingers.back());
    }
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < pingers.size(); ++i)
            pingers[i]->SendAsync(targets[i], 5000, QVariant(int(i)));
        // Each round waits until every pinger has round + 1 completions before sending again.
        ASSERT_TRUE(waitFor([&] {
            for (const auto &c : completions)
                if (c.received.size() < size_t(round + 1))
                    return false;
            return true;
        }));
    }
    for (size_t i = 0; i < completions.size(); ++i) {
        ASSERT_EQ(completions[i].received.size(), 3u) << targets[i];
        for (const auto &e : completions[i].received) {
            EXPECT_EQ(e.UserState.toInt(), int(i));
            ASSERT_TRUE(e.Reply.has_value());
            EXPECT_EQ(e.Reply->Status, IPStatus::Success);
            EXPECT_EQ(e.Reply->Address, targets[i]);
        }
    }
}

TEST_P(IcmpPingerTest, AnUnknownHostCannotBeStarted)
{
    IcmpPinger pinger(GetParam());
    Completions completions;
    completions.attach(pinger);
    // An empty host throws at once; the successful request afterwards shows nothing was left
    // outstanding.
    EXPECT_THROW(pinger.SendAsync("", 100, QVariant(0)), std::runtime_error);
    // Nothing is outstanding afterwards.
    pinger.SendAsync("127.0.0.1", 5000, QVariant(4));
    ASSERT_TRUE(waitFor([&] { return !completions.received.empty(); }));
    EXPECT_EQ(completions.received[0].Reply->Status, IPStatus::Success);
}

TEST_P(IcmpPingerTest, APingerDestroyedWhileWaitingDeliversNothing)
{
    int calls = 0;
    {
        IcmpPinger pinger(GetParam());
        pinger.setCompletedHandler([&](const PingCompletedEventArgs &) { ++calls; });
        pinger.SendAsync("127.0.0.1", 5000, QVariant(0));
    }
    // 200 ms of events after the pinger is gone; its handler must not run.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(calls, 0);
}

INSTANTIATE_TEST_SUITE_P(SocketKinds, IcmpPingerTest,
                         ::testing::Values(IcmpPinger::SocketKind::Automatic,
                                           IcmpPinger::SocketKind::Datagram,
                                           IcmpPinger::SocketKind::Raw),
                         [](const auto &info) {
                             // Gives each kind a readable test-name suffix.
                             switch (info.param) {
                             case IcmpPinger::SocketKind::Datagram:
                                 return std::string("Datagram");
                             case IcmpPinger::SocketKind::Raw:
                                 return std::string("Raw");
                             default:
                                 return std::string("Automatic");
                             }
                         });

TEST(PingerFactory, AnInstalledFactoryMakesThePingers)
{
    struct Stub : AsyncPinger {
        void SendAsync(const std::string &, int, const QVariant &) override {}
    };
    int made = 0;
    // While a factory is installed, makePinger calls it; nullptr restores the built-in IcmpPinger.
    installPingerFactory([&] {
        ++made;
        return std::make_unique<Stub>();
    });
    auto pinger = makePinger();
    EXPECT_EQ(made, 1);
    EXPECT_NE(dynamic_cast<Stub *>(pinger.get()), nullptr);
    installPingerFactory(nullptr);
    auto real = makePinger();
    EXPECT_NE(dynamic_cast<IcmpPinger *>(real.get()), nullptr);
}

} // namespace
