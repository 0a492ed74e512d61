// The simulator's parts that need no running process: fault rules, the
// command line, the event log's JSON and its reader, plain names, the picture
// placement and the view-configuration seeds.

#include "EventLog.h"
#include "FaultRules.h"
#include "Options.h"
#include "Protocol.h"
#include "SeedData.h"

#include <SimProcess.h>

#include <gtest/gtest.h>

namespace {

using ppsim::FaultAction;

// One parse case: the text, whether it must parse, and the fields expected when it does. For
// refused texts only the non-empty reason is checked. remaining is -1 when the text gives no
// count, and delay is 0 unless delay= is given.
struct RuleCase {
    std::string text;
    bool valid;
    std::string service;
    std::optional<uint32_t> code;
    FaultAction action;
    std::vector<uint32_t> words;
    uint32_t delay;
    int remaining;
};

class FaultRuleParsing : public ::testing::TestWithParam<RuleCase> {};

TEST_P(FaultRuleParsing, ReadsOrRefusesTheRule)
{
    const RuleCase &c = GetParam();
    std::string why;
    // On refusal, why must hold a reason; it is printed with the text when has_value disagrees
    // with valid.
    auto rule = ppsim::parseFaultRule(c.text, &why);
    ASSERT_EQ(rule.has_value(), c.valid) << c.text << ": " << why;
    if (!c.valid) {
        EXPECT_FALSE(why.empty());
        return;
    }
    EXPECT_EQ(rule->service, c.service);
    EXPECT_EQ(rule->code, c.code);
    EXPECT_EQ(rule->action, c.action);
    EXPECT_EQ(rule->words, c.words);
    EXPECT_EQ(rule->delayMs, c.delay);
    EXPECT_EQ(rule->remaining, c.remaining);
}

// Here a rule is service:action, service:code:action or service:code:action:count, and both * and
// a missing code give a nullopt code. Refused: a code on serial, an unknown service or action, a
// count on serial:refuse, a non-numeric code, an empty answer list or item, a negative delay, a
// count of 0 and a bare service. stage=2 is accepted for calibration 7 and ptpip 4110, while 1, 3
// and 4 are refused; of the drop rules, only ptpip:*:drop:1 is accepted.
INSTANTIATE_TEST_SUITE_P(
    Rules, FaultRuleParsing,
    ::testing::Values(
        RuleCase{"serial:refuse", true, "serial", std::nullopt, FaultAction::Refuse, {}, 0, -1},
        RuleCase{"renderer:81:answer=1", true, "renderer", 81u, FaultAction::Answer, {1}, 0, -1},
        RuleCase{
            "renderer:60:answer=1,0", true, "renderer", 60u, FaultAction::Answer, {1, 0}, 0, -1},
        RuleCase{"renderer:9:close:2", true, "renderer", 9u, FaultAction::Close, {}, 0, 2},
        RuleCase{"renderer:28:cut", true, "renderer", 28u, FaultAction::Cut, {}, 0, -1},
        RuleCase{"serial:12:cut", false, "", std::nullopt, FaultAction::Cut, {}, 0, -1},
        RuleCase{"renderer:*:delay=250",
                 true,
                 "renderer",
                 std::nullopt,
                 FaultAction::Delay,
                 {},
                 250,
                 -1},
        RuleCase{"webcam:silent", true, "webcam", std::nullopt, FaultAction::Silent, {}, 0, -1},
        RuleCase{
            "calibration:7:stage=2", true, "calibration", 7u, FaultAction::FailStage, {}, 0, -1},
        RuleCase{"printer:refuse", false, "", std::nullopt, FaultAction::Refuse, {}, 0, -1},
        RuleCase{"serial:12:refuse", false, "", std::nullopt, FaultAction::Refuse, {}, 0, -1},
        RuleCase{"serial:refuse:3", false, "", std::nullopt, FaultAction::Refuse, {}, 0, -1},
        RuleCase{"renderer:x1:close", false, "", std::nullopt, FaultAction::Close, {}, 0, -1},
        RuleCase{"renderer:81:answer=", false, "", std::nullopt, FaultAction::Answer, {}, 0, -1},
        RuleCase{
            "renderer:81:answer=1,,2", false, "", std::nullopt, FaultAction::Answer, {}, 0, -1},
        RuleCase{"renderer:20:delay=-5", false, "", std::nullopt, FaultAction::Delay, {}, 0, -1},
        RuleCase{"renderer:7:stage=1", false, "", std::nullopt, FaultAction::FailStage, {}, 0, -1},
        RuleCase{"ptpip:4110:stage=2", true, "ptpip", 4110u, FaultAction::FailStage, {}, 0, -1},
        RuleCase{"ptpip:4110:stage=3", false, "", std::nullopt, FaultAction::FailStage, {}, 0, -1},
        RuleCase{"ptpip:4105:stage=1", false, "", std::nullopt, FaultAction::FailStage, {}, 0, -1},
        RuleCase{"ptpip:*:drop:1", true, "ptpip", std::nullopt, FaultAction::Drop, {}, 0, 1},
        RuleCase{"ptpip:4110:drop", false, "", std::nullopt, FaultAction::Drop, {}, 0, -1},
        RuleCase{"renderer:drop", false, "", std::nullopt, FaultAction::Drop, {}, 0, -1},
        RuleCase{
            "calibration:7:stage=4", false, "", std::nullopt, FaultAction::FailStage, {}, 0, -1},
        RuleCase{"renderer:20:close:0", false, "", std::nullopt, FaultAction::Close, {}, 0, -1},
        RuleCase{"renderer:20:explode", false, "", std::nullopt, FaultAction::Close, {}, 0, -1},
        RuleCase{"renderer", false, "", std::nullopt, FaultAction::Close, {}, 0, -1}));

TEST(FaultSet, CountedRuleLapsesAndFirstMatchWins)
{
    ppsim::FaultSet set;
    // replace keeps the order given, and take returns the first rule matching both service and
    // code.
    set.replace({*ppsim::parseFaultRule("renderer:9:close:2", nullptr),
                 *ppsim::parseFaultRule("renderer:answer=7", nullptr),
                 *ppsim::parseFaultRule("serial:refuse", nullptr)});
    // refuses is true for serial, whose rule is refuse. The renderer has rules, but none of them
    // refuses.
    EXPECT_TRUE(set.refuses("serial"));
    EXPECT_FALSE(set.refuses("renderer"));
    EXPECT_EQ(set.take("renderer", 9)->action, FaultAction::Close);
    // close:2 matches two takes and is then used up.
    EXPECT_EQ(set.take("renderer", 9)->action, FaultAction::Close);
    // The counted rule has lapsed; the catch-all answers now.
    EXPECT_EQ(set.take("renderer", 9)->action, FaultAction::Answer);
    // "renderer:answer=7" has no code, so it matches any renderer code, 9 and 20 alike, and
    // answers the one word 7.
    EXPECT_EQ(set.take("renderer", 20)->words, std::vector<uint32_t>{7});
    EXPECT_FALSE(set.take("calibration", 7).has_value());
    // A refuse rule never matches a single command.
    EXPECT_FALSE(set.take("serial", 12).has_value());
}

TEST(FaultRule, TrackingAnswerIsText)
{
    // For tracking, everything after answer= is kept whole as text, spaces included.
    auto rule = ppsim::parseFaultRule("tracking:0:answer=dtrack2 err 5", nullptr);
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->text, "dtrack2 err 5");
}

TEST(Options, DefaultsAreTheDocumentedPorts)
{
    ppsim::Options options;
    std::string error;
    ASSERT_TRUE(ppsim::parseOptions({"--state", "/tmp/x"}, &options, &error)) << error;
    EXPECT_EQ(options.bindAddress, "127.0.0.1");
    EXPECT_EQ(options.ports.at("renderer"), 60001);
    EXPECT_EQ(options.ports.at("calibration"), 60000);
    EXPECT_EQ(options.ports.at("serial"), 30000);
    EXPECT_EQ(options.ports.at("color"), 30001);
    EXPECT_EQ(options.ports.at("webcam"), 60005);
    EXPECT_EQ(options.ports.at("tracking"), 50105);
    EXPECT_EQ(options.ports.at("ptpip"), 15740);
    EXPECT_EQ(options.ptpipModel, "D5300");
    EXPECT_EQ(options.ptpipSize, 0);
    EXPECT_FALSE(options.show);
}

TEST(Options, ReadsEveryOption)
{
    ppsim::Options options;
    std::string error;
    // Both --name value and --name=value forms are read. --fail may repeat, and its rules keep
    // their order; a port of 0 is accepted.
    ASSERT_TRUE(ppsim::parseOptions({"--state=/s",
                                     "--bind",
                                     "127.0.0.9",
                                     "--renderer-port",
                                     "0",
                                     "--tracking-port=123",
                                     "--events",
                                     "/e",
                                     "--fail",
                                     "serial:refuse",
                                     "--fail",
                                     "renderer:20:answer=1",
                                     "--show",
                                     "--ptpip-model",
                                     "D800",
                                     "--ptpip-size=2",
                                     "--ptpip-initiators",
                                     "2",
                                     "--first-command-ms=300",
                                     "--connections-per-service",
                                     "4"},
                                    &options, &error))
        << error;
    EXPECT_EQ(options.stateDir, "/s");
    EXPECT_EQ(options.bindAddress, "127.0.0.9");
    EXPECT_EQ(options.ports.at("renderer"), 0);
    EXPECT_EQ(options.ports.at("tracking"), 123);
    EXPECT_EQ(options.eventsFile, "/e");
    EXPECT_EQ(options.failRules,
              (std::vector<std::string>{"serial:refuse", "renderer:20:answer=1"}));
    EXPECT_TRUE(options.show);
    EXPECT_EQ(options.ptpipModel, "D800");
    EXPECT_EQ(options.ptpipSize, 2);
    EXPECT_EQ(options.ptpipInitiators, 2);
    EXPECT_EQ(options.firstCommandMs, 300);
    EXPECT_EQ(options.connectionsPerService, 4);
}

TEST(Options, RefusesWhatItDoesNotKnow)
{
    // The second entry differs from an accepted line only by lacking --state, so --state is
    // required. Refused: ports outside 0 to 65535, an unknown service port, a bad fail rule,
    // --events without a value and an unknown option. The model name is case-sensitive (d800 here,
    // D800 accepted above), and size 3, initiator counts 0 and 17, a negative delay and a
    // non-numeric count are refused too.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--renderer-port", "0"},
        {"--state", "/s", "--renderer-port", "65536"},
        {"--state", "/s", "--renderer-port", "-1"},
        {"--state", "/s", "--printer-port", "1"},
        {"--state", "/s", "--fail", "serial:melt"},
        {"--state", "/s", "--events"},
        {"--state", "/s", "--frobnicate"},
        {"--state", "/s", "--ptpip-model", "d800"},
        {"--state", "/s", "--ptpip-size", "3"},
        {"--state", "/s", "--ptpip-initiators", "0"},
        {"--state", "/s", "--ptpip-initiators", "17"},
        {"--state", "/s", "--first-command-ms", "-5"},
        {"--state", "/s", "--connections-per-service", "many"},
    };
    for (const auto &args : bad) {
        ppsim::Options options;
        std::string error;
        EXPECT_FALSE(ppsim::parseOptions(args, &options, &error)) << ::testing::PrintToString(args);
        // Every refusal must also fill the error text.
        EXPECT_FALSE(error.empty());
    }
}

TEST(PlainName, OnlyNamesThatStayInTheirFolder)
{
    // Dots inside a name are allowed, even two in a row, and so are spaces. Refused: "." and ".."
    // as whole names, the empty name, either slash, a colon, a newline and a leading /.
    for (const char *good : {"Factory", "2014_3_7_9_5_0", "my calib", "a.b", "x..y"})
        EXPECT_TRUE(ppsim::isPlainName(good)) << good;
    for (const char *bad : {"", ".", "..", "../x", "a/b", "a\\b", "c:x", "/etc", "a\nb"})
        EXPECT_FALSE(ppsim::isPlainName(bad)) << bad;
    // The length limit lies between 255 and 256 characters.
    EXPECT_FALSE(ppsim::isPlainName(std::string(256, 'a')));
    EXPECT_TRUE(ppsim::isPlainName(std::string(255, 'a')));
}

TEST(EventJson, ReaderGetsBackWhatTheLogWrote)
{
    ppsim::Event event;
    event.service = "renderer";
    event.code = 80;
    event.connection = 12;
    event.fault = "renderer:80:delay=5";
    // 4294967295 is held as int64 and read back through u4(); 1.0099999904632568 is the double
    // value of 1.01f. The strings hold a quote, backslash, newline, tab and control byte, valid
    // UTF-8, and a lone 0xff byte.
    event.arguments = {int64_t(4294967295u), 1.0099999904632568, std::string("a \"q\" \\ \n\t\x01"),
                       std::string("gr\xc3\xbc\xc3\x9f"), std::string("bad\xff")};
    // The second argument is written as the event time, and it reads back as read.time.
    std::string line = ppsim::eventToJson(event, 1700000000123);
    // The newline and the control bytes must be escaped, so the event stays one line.
    EXPECT_EQ(line.find('\n'), std::string::npos);

    testsupport::SimEvent read;
    ASSERT_TRUE(testsupport::parseSimEvent(line, &read)) << line;
    EXPECT_EQ(read.service, "renderer");
    EXPECT_EQ(read.code, 80);
    EXPECT_EQ(read.time, 1700000000123);
    EXPECT_EQ(read.connection, 12u);
    EXPECT_EQ(read.fault, "renderer:80:delay=5");
    EXPECT_TRUE(read.error.empty());
    ASSERT_EQ(read.arguments.size(), 5u);
    EXPECT_EQ(read.arguments[0].u4(), 4294967295u);
    EXPECT_FLOAT_EQ(static_cast<float>(read.number(1)), 1.01f);
    EXPECT_EQ(read.text(2), "a \"q\" \\ \n\t\x01");
    EXPECT_EQ(read.text(3), "gr\xc3\xbc\xc3\x9f");
    // A byte that is not UTF-8 comes back as the character of that code.
    EXPECT_EQ(read.text(4), "bad\xc3\xbf");
}

TEST(EventJson, ReaderRefusesBrokenLines)
{
    testsupport::SimEvent event;
    // Refused: an empty line, an unclosed object, trailing commas in an object or an array, a
    // top-level array, an object without service, and text after the object.
    for (const char *bad : {"", "{", "{\"service\":\"x\"", "{\"service\":\"x\",}",
                            "{\"service\":\"x\",\"arguments\":[1,}", "[1,2]", "{\"code\":1}",
                            "{\"service\":\"x\"} trailing"})
        EXPECT_FALSE(testsupport::parseSimEvent(bad, &event)) << bad;
}

TEST(SeedData, EveryPresetHasTheSegmentsOfItsInputs)
{
    const auto &seeds = ppsim::seedViewConfigs();
    std::vector<std::string> names;
    for (const auto &seed : seeds)
        names.push_back(seed.name);
    // The presets of examples/calinput.cfg, ViewConfig0 to 7.
    EXPECT_EQ(names, (std::vector<std::string>{"fullwall", "split_lr", "left_half", "right_half",
                                               "pip", "presentation", "video_mono", "training"}));
    // For each seed, calview 0 must carry exactly two Inputs words. segmentsOfInput maps each word
    // with its position v to framebuffer ids, and each such block needs a four-value clipspace
    // within [-1, 1] whose first pair is below its second pair, plus four-value border and
    // border_color options.
    for (const auto &seed : seeds) {
        ppsim::ChunkFilePtr file = ppsim::makeViewConfig(seed);
        CRChunkBlock_s *calview = crChunkFileFindTypeID(file.get(), "calview", 0);
        ASSERT_NE(calview, nullptr) << seed.name;
        uint32_t inputs[2];
        ASSERT_EQ(crChunkBlockOptionAsUints(calview, "Inputs", inputs, 2), 2u);
        size_t segments = 0;
        for (int v = 0; v < 2; ++v)
            for (uint32_t id : ppsim::segmentsOfInput(inputs[v], v)) {
                ++segments;
                CRChunkBlock_s *fb = crChunkFileFindTypeID(file.get(), "framebuffer", id);
                ASSERT_NE(fb, nullptr) << seed.name << " segment " << id;
                double clip[4];
                ASSERT_EQ(crChunkBlockOptionAsDoubles(fb, "clipspace", clip, 4), 4u);
                for (double c : clip) {
                    EXPECT_GE(c, -1.0);
                    EXPECT_LE(c, 1.0);
                }
                EXPECT_LT(clip[0], clip[2]);
                EXPECT_LT(clip[1], clip[3]);
                EXPECT_EQ(crChunkBlockOptionSize(fb, "border"), 4u);
                EXPECT_EQ(crChunkBlockOptionSize(fb, "border_color"), 4u);
            }
        // A seed whose inputs map to no segment at all fails here.
        EXPECT_GT(segments, 0u) << seed.name;
    }
}

TEST(SeedData, NoInputReadsBackAsMinusOneInSixteenBits)
{
    // kNoInput cut to 16 bits is -1 and maps to no segment. The same input can give different
    // segments by position: 3 gives 1 first and 5 second, which matches pip's "3 3" and segments
    // {1, 5} in the renderer test.
    EXPECT_EQ(static_cast<int16_t>(ppsim::kNoInput), -1);
    EXPECT_TRUE(ppsim::segmentsOfInput(ppsim::kNoInput, 0).empty());
    EXPECT_EQ(ppsim::segmentsOfInput(3, 1), std::vector<uint32_t>{5});
    EXPECT_EQ(ppsim::segmentsOfInput(3, 0), std::vector<uint32_t>{1});
    EXPECT_EQ(ppsim::segmentsOfInput(2, 0), (std::vector<uint32_t>{3, 4}));
}

} // namespace
