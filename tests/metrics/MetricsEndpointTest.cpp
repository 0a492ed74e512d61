// The MetricsListen key as the console reads it at start-up: absent is off,
// a value it cannot use or a port already taken is logged and leaves the
// console without the endpoint, a good one serves.
#include "HttpProbe.h"

#include <MetricsEndpoint.h>
#include <MetricsServer.h>
#include <ScriptedDialogService.h>
#include <TestSupport.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Started {
    std::unique_ptr<Tessary::MetricsEndpoint> endpoint;
    std::vector<std::string> warnings;
};

Started startWith(const std::string &listenLine)
{
    testsupport::ScratchDir dir;
    const auto path = dir.path() / "calinput.cfg";
    testsupport::writeFile(path, "[config 0]\nprojectors = u 0\n[frontend 0]\n"
                                 "CVIP = s \"127.0.0.9\"\nPingInterval = u 0\n" +
                                     listenLine);
    ScriptedDialogService dialogs;
    panoryx model(path.string().c_str());
    EXPECT_NE(model.cf, nullptr);
    Started started;
    const CRLogHook previous = crSetLogHook([&started](CRLogLevel level, const std::string &text) {
        if (level == CR_LOG_WARNING)
            started.warnings.push_back(text);
    });
    started.endpoint = Tessary::MetricsEndpoint::startFor(model);
    crSetLogHook(previous);
    return started;
}

TEST(MetricsListen, OffUnlessAUsableAddressIsGiven)
{
    EXPECT_EQ(startWith("").endpoint, nullptr);

    for (const char *bad :
         {"s \"\"", "s \"ninety\"", "s \"127.0.0.1:70000\"", "s \"host:9464\"", "u 9464"}) {
        const Started s = startWith(std::string("MetricsListen = ") + bad + "\n");
        EXPECT_EQ(s.endpoint, nullptr) << bad;
        ASSERT_EQ(s.warnings.size(), 1u) << bad;
        EXPECT_NE(s.warnings[0].find("MetricsListen"), std::string::npos) << s.warnings[0];
    }

    const Started good = startWith("MetricsListen = s \"127.0.0.1:0\"\n");
    ASSERT_NE(good.endpoint, nullptr);
    EXPECT_TRUE(good.warnings.empty());
    EXPECT_EQ(metricstest::get(good.endpoint->port()).status(), 200);

    // Only a port: bound to 127.0.0.1. The port is taken by the first
    // endpoint: the second stays off and says why.
    const Started taken =
        startWith("MetricsListen = s \"" + std::to_string(good.endpoint->port()) + "\"\n");
    EXPECT_EQ(taken.endpoint, nullptr);
    ASSERT_EQ(taken.warnings.size(), 1u);
    EXPECT_NE(taken.warnings[0].find("127.0.0.1:" + std::to_string(good.endpoint->port())),
              std::string::npos)
        << taken.warnings[0];
}

} // namespace
