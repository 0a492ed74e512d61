// Fault rules of the simulator, from the command line and while it runs.

#include "SimClient.h"

#include <filesystem>

namespace fs = std::filesystem;
using simtest::SimClient;
using testsupport::SimEvent;

namespace {

// Fixture for rules set while the simulator runs: sim.setFaults replaces the active list, an empty
// list lifts all rules, and a list holding a bad rule is refused as a whole, as the control-file
// test at the end shows.
class Faults : public simtest::SimTest {};

TEST_F(Faults, RefusedServiceIsNotListeningUntilTheRuleIsLifted)
{
    // The rule names a service without a command code, so it acts on connecting rather than on a
    // command.
    ASSERT_TRUE(sim.setFaults({"serial:refuse"}));
    {
        // The inner scope ends this client before the rule is lifted below.
        SimClient client(sim.port("serial"));
        EXPECT_FALSE(client.connected());
    }
    // Only the serial service is refused; the renderer still accepts.
    SimClient renderer(this->renderer());
    EXPECT_TRUE(renderer.connected());
    ASSERT_TRUE(sim.setFaults({}));
    SimClient client(sim.port("serial"));
    ASSERT_TRUE(client.connected());
    // Once the rule is lifted, this byte gets its normal one-byte answer, a zero byte.
    client.raw("\x0C");
    EXPECT_EQ(client.readBytes(1), std::string(1, '\0'));
}

TEST_F(Faults, CloseRuleDropsTheConnectionAfterTheCommand)
{
    ASSERT_TRUE(sim.setFaults({"renderer:81:close"}));
    SimClient client(renderer());
    client.u4(81).str("pip");
    EXPECT_TRUE(client.closedByPeer());
    // The event is logged with its full argument and the rule that fired, even though the
    // connection was dropped.
    std::vector<SimEvent> events = sim.waitForEvents("renderer", 1);
    EXPECT_EQ(events[0].code, 81);
    EXPECT_EQ(events[0].text(0), "pip");
    EXPECT_EQ(events[0].fault, "renderer:81:close");
    // Closed before it was carried out.
    SimClient next(renderer());
    next.u4(36);
    EXPECT_EQ(next.readStr(), "fullwall");
}

// The connection breaks between the command's code and its arguments: the
// command is logged without them and not carried out, and nothing of it is
// read as a command of its own.
TEST_F(Faults, CutRuleDropsTheConnectionAfterTheCode)
{
    ASSERT_TRUE(sim.setFaults({"renderer:81:cut"}));
    SimClient client(renderer());
    client.u4(81).str("pip");
    EXPECT_TRUE(client.closedByPeer());
    std::vector<SimEvent> events = sim.waitForEvents("renderer", 1);
    EXPECT_EQ(events[0].code, 81);
    EXPECT_TRUE(events[0].arguments.empty());
    EXPECT_EQ(events[0].fault, "renderer:81:cut");
    EXPECT_EQ(events[0].error, "");
    SimClient next(renderer());
    next.u4(36);
    EXPECT_EQ(next.readStr(), "fullwall");
    // Exactly two renderer events: the cut 81 and the 36 above; a third would mean the bytes of
    // "pip" were taken as a command.
    EXPECT_EQ(sim.events("renderer").size(), 2u);
}

TEST_F(Faults, AnswerRuleReplacesTheReply)
{
    // Two rules for different codes of one service are active at once, and each replaces only its
    // own command's answer word.
    ASSERT_TRUE(sim.setFaults({"renderer:60:answer=0", "renderer:81:answer=5"}));
    SimClient client(renderer());
    client.u4(60).u4(65537);
    EXPECT_EQ(client.readU4(), 0u);
    client.u4(81).str("pip");
    EXPECT_EQ(client.readU4(), 5u);
    // The stream is still in step and nothing switched.
    client.u4(36);
    EXPECT_EQ(client.readStr(), "fullwall");
}

TEST_F(Faults, SilentRuleNeverAnswers)
{
    // Codes 20 and 36 are sent back to back, without waiting for an answer in between.
    ASSERT_TRUE(sim.setFaults({"renderer:20:silent"}));
    SimClient client(renderer());
    // 8 is the length of "fullwall"; had 20 answered, its 0 word would have come first, as in the
    // delay test below.
    client.u4(20).u4(36);
    // The first thing that comes back is the answer to 36: its length word.
    EXPECT_EQ(client.readU4(), 8u);
}

TEST_F(Faults, DelayRuleStillAnswers)
{
    // The delay changes only when the answer comes: the word is still 0 and the event records the
    // rule.
    ASSERT_TRUE(sim.setFaults({"renderer:20:delay=200"}));
    SimClient client(renderer());
    client.u4(20);
    EXPECT_EQ(client.readU4(), 0u);
    EXPECT_EQ(sim.waitForEvents("renderer", 1)[0].fault, "renderer:20:delay=200");
}

TEST_F(Faults, CountedRuleLapses)
{
    // The trailing 1 lets the rule fire once; the second connection gets the normal answer to 17.
    ASSERT_TRUE(sim.setFaults({"renderer:17:close:1"}));
    {
        SimClient client(renderer());
        client.u4(17);
        EXPECT_TRUE(client.closedByPeer());
    }
    SimClient client(renderer());
    client.u4(17);
    EXPECT_EQ(client.readStr(), "Factory");
}

TEST_F(Faults, FailedStageEndsTheComputation)
{
    // The rule makes stage 2 of the computation started by code 7 fail.
    ASSERT_TRUE(sim.setFaults({"calibration:7:stage=2"}));
    testsupport::ScratchDir photos;
    testsupport::writeFile(photos.path() / "photo_1.jpg", "x");
    // The test owns this chunk file and frees it once it has been sent.
    CRChunkFile_s *config = crChunkFileFromText("[config 0]\nprojectors = u 1\n", "test");
    SimClient client(calibration());
    client.u4(7).u4(4);
    ASSERT_LE(crSendChunkfile(client.op(), config, "calinput.cfg"), 0);
    ASSERT_LE(crSendDirectory(client.op(), photos.str().c_str()), 0);
    crChunkFileFree(config);
    // Two 0 words come before the failure word, which must be neither 0 nor 1.
    EXPECT_EQ(client.readU4(), 0u);
    EXPECT_EQ(client.readU4(), 0u);
    uint32_t failure = client.readU4();
    EXPECT_NE(failure, 0u);
    EXPECT_NE(failure, 1u);
    // No result folder follows: the next word answers the next command.
    client.u4(2);
    EXPECT_EQ(client.readU4(), 0u);
    // failed() staying false shows that nothing was read out of step.
    EXPECT_FALSE(client.failed());
}

TEST_F(Faults, WebcamAnswerRuleMeansNoFrame)
{
    // The trailing 1 limits the replaced answer to the first request; the second gets a normal 0
    // and its frame.
    ASSERT_TRUE(sim.setFaults({"webcam:0:answer=3:1"}));
    SimClient client(sim.port("webcam"));
    client.u4(0);
    EXPECT_EQ(client.readU4(), 3u);
    client.u4(0);
    EXPECT_EQ(client.readU4(), 0u); // the rule has lapsed: a frame follows
}

TEST_F(Faults, SerialAnswerRuleSetsTheReplyByte)
{
    // The rule's code 12 is the byte 0x0C sent below, and its answer becomes that single byte.
    ASSERT_TRUE(sim.setFaults({"serial:12:answer=7"}));
    SimClient client(sim.port("serial"));
    client.raw("\x0C");
    EXPECT_EQ(client.readBytes(1), "\x07");
    // Sending 0xFE afterwards makes the service close the connection.
    client.raw("\xFE");
    EXPECT_TRUE(client.closedByPeer());
}

TEST_F(Faults, TrackingAnswerRuleSetsTheText)
{
    // A tracking rule carries no command code and replaces the text of the answer.
    ASSERT_TRUE(sim.setFaults({"tracking:answer=dtrack2 err 7"}));
    SimClient client(sim.port("tracking"));
    // 25 bytes keep the terminating zero of the 24-character command; the 14 bytes read likewise
    // end with the answer's zero.
    client.raw(std::string("dtrack 2 system shutdown", 25));
    EXPECT_EQ(client.readBytes(14), std::string("dtrack2 err 7", 14));
}

TEST_F(Faults, BadControlFileKeepsTheRulesThatWereActive)
{
    ASSERT_TRUE(sim.setFaults({"renderer:17:answer=9"}));
    // One good and one bad rule: the list is refused as a whole, so the close rule for 17 never
    // takes effect.
    EXPECT_FALSE(sim.setFaults({"renderer:17:close", "renderer:melt"}));
    std::vector<SimEvent> control = sim.events("control");
    ASSERT_FALSE(control.empty());
    // The control service logs the refusal with an error that names the bad rule.
    EXPECT_NE(control.back().error.find("renderer:melt"), std::string::npos);
    SimClient client(renderer());
    client.u4(17);
    EXPECT_EQ(client.readU4(), 9u);
}

class FaultsFromTheCommandLine : public simtest::SimTest {
protected:
    testsupport::SimProcess::Config config() override
    {
        testsupport::SimProcess::Config c;
        // Rules given on the command line apply from the start, before any setFaults call.
        c.failRules = {"color:refuse", "renderer:58:answer=1"};
        return c;
    }
};

TEST_F(FaultsFromTheCommandLine, ApplyFromTheStartAndShowInTheControlFile)
{
    SimClient color(sim.port("color"));
    EXPECT_FALSE(color.connected());
    SimClient client(renderer());
    client.u4(58).str("callf mono_real.crs");
    EXPECT_EQ(client.readU4(), 1u);
    // The faults file in the state folder lists each active rule on a line of its own.
    std::string faults = testsupport::readFile(sim.stateDir() / "faults");
    EXPECT_NE(faults.find("color:refuse\n"), std::string::npos);
    EXPECT_NE(faults.find("renderer:58:answer=1\n"), std::string::npos);
    // A restart without rules clears them.
    ASSERT_EQ(sim.stop(), 0);
    ASSERT_TRUE(sim.start()) << sim.lastError();
    SimClient again(sim.port("color"));
    EXPECT_TRUE(again.connected());
}

} // namespace
