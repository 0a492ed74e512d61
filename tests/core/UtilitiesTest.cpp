// Shared helpers: log writer, conversions, waiting, button looks.
#include <TestSupport.h>
#include <Utilities.h>
#include <crutil/crutil.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

using testsupport::LogCapture;
using testsupport::ScratchDir;

namespace {

// One hex input, the bytes it should give, and whether it parses at all.
struct HexCase {
    const char *text;
    std::vector<uint8_t> bytes;
    bool valid;
};

class HexTest : public ::testing::TestWithParam<HexCase> {};

// Valid inputs must give exactly the listed bytes, and every invalid input must throw
// std::invalid_argument.
TEST_P(HexTest, ParsesDigitPairs)
{
    const auto &c = GetParam();
    if (c.valid)
        EXPECT_EQ(hexStringToByteArray(c.text), c.bytes);
    else
        EXPECT_THROW(hexStringToByteArray(c.text), std::invalid_argument);
}

// Upper and lower case digits both parse ("c9" gives 0xC9), and the empty text gives no bytes. Odd
// length ("ABC"), a non-hex letter, a space and a minus sign all throw.
INSTANTIATE_TEST_SUITE_P(
    Cases, HexTest,
    ::testing::Values(HexCase{"00A0c9FF0102", {0x00, 0xA0, 0xC9, 0xFF, 0x01, 0x02}, true},
                      HexCase{"", {}, true}, HexCase{"ABC", {}, false}, HexCase{"0g", {}, false},
                      HexCase{"0 ", {}, false}, HexCase{"-1", {}, false}));

// Both a null and an empty QString give no value. Only text with content is converted.
TEST(Conversions, SystemStringToCharString)
{
    EXPECT_FALSE(SystemStringToCharString(QString()).has_value());
    EXPECT_FALSE(SystemStringToCharString(QStringLiteral("")).has_value());
    EXPECT_EQ(*SystemStringToCharString(QStringLiteral("callf stereo_real.crs")),
              "callf stereo_real.crs");
    // AddExtension joins the name and the extension as given, including the dot supplied by the
    // caller.
    EXPECT_EQ(AddExtension("fullwall", ".cfg"), "fullwall.cfg");
}

// The fields are year_month_day_hour_minute_second with no padding, so 09:05:00 on 7 March 2014
// becomes "2014_3_7_9_5_0".
TEST(TimeStamp, PlainNumbersWithoutLeadingZeros)
{
    EXPECT_EQ(timeStampText(QDateTime(QDate(2014, 3, 7), QTime(9, 5, 0))), "2014_3_7_9_5_0");
    EXPECT_EQ(timeStampText(QDateTime(QDate(2026, 12, 13), QTime(23, 59, 59))),
              "2026_12_13_23_59_59");
}

// The cases cover leap days (2024 and 2000 pass, but 1900 and 2023 fail), month, day and time
// ranges, leading zeros, field counts, stray separators, signs or spaces, and fields too long or
// too large.
TEST(TimeStamp, RecognisesOnlyTheWholeFormOfAValidMoment)
{
    const std::pair<const char *, bool> cases[] = {
        {"2014_3_7_9_5_0", true},
        {"2026_12_13_9_5_0", true},
        {"2024_2_29_0_0_0", true},
        {"2000_2_29_23_59_59", true},
        {"1900_2_29_0_0_0", false},
        {"2023_2_29_0_0_0", false},
        {"2023_4_31_0_0_0", false},
        {"2023_13_1_0_0_0", false},
        {"2023_0_1_0_0_0", false},
        {"2023_1_0_0_0_0", false},
        {"2023_1_1_24_0_0", false},
        {"2023_1_1_0_60_0", false},
        {"2023_1_1_0_0_60", false},
        {"2023_01_1_0_0_0", false},
        {"2023_1_1_0_0_00", false},
        {"02023_1_1_0_0_0", false},
        {"2023_1_1_0_0", false},
        {"2023_1_1_0_0_0_0", false},
        {"2023_1_1_0_0_0_", false},
        {"_2023_1_1_0_0_0", false},
        {"2023__1_1_0_0_0", false},
        {"2023_1_1_0_0_+0", false},
        {"2023_1_1_0_0_0 ", false},
        {"x2023_1_1_0_0_0", false},
        {"my2019backup", false},
        {"2013_photos", false},
        {"", false},
        {"99999_1_1_0_0_0", false},
        {"2023_1_1_0_0_99999999999", false},
    };
    // The text is streamed into the failure message so a failing case names itself.
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(isTimeStampText(text), expected) << text;
}

// The first call finds no file, logs one info line and creates it. Each line is the time stamp, "
// \t - ", the text and CRLF, and the non-ASCII text survives unchanged.
TEST(WriteLogfile, CreatesTheFileAndWritesOneLinePerCall)
{
    ScratchDir dir;
    LogCapture log;
    const QString name = QString::fromStdString((dir.path() / "Nikon.log").string());
    EXPECT_EQ(WriteLogfile(name, QStringLiteral("first")), 0);
    EXPECT_EQ(log.infos().size(), 1u);
    EXPECT_NE(log.infos()[0].find("does not exist !!! Trying to create one"), std::string::npos);
    EXPECT_EQ(WriteLogfile(name, QStringLiteral("zweite Zeile äö")), 0);
    const std::string content = testsupport::readFile(dir.path() / "Nikon.log");
    // Month and day must start with 1–9, while the time fields allow one or two digits, so 0 is
    // accepted for them.
    const std::regex line(
        R"(\d{4}_[1-9]\d?_[1-9]\d?_\d{1,2}_\d{1,2}_\d{1,2} \t - first\r\n)"
        R"(\d{4}_[1-9]\d?_[1-9]\d?_\d{1,2}_\d{1,2}_\d{1,2} \t - zweite Zeile äö\r\n)");
    EXPECT_TRUE(std::regex_match(content, line)) << content;
    // No leading zeros: no field starts with 0 unless it is 0 itself.
    EXPECT_FALSE(std::regex_search(content, std::regex(R"((^|_)0\d)")));
}

// Both failures return -1 and leave a matching info line as the latest log entry.
TEST(WriteLogfile, FailsWhenTheFileCannotBeOpened)
{
    ScratchDir dir;
    LogCapture log;
    // A folder in place of the file: exists but cannot be opened for appending.
    const auto folder = dir.path() / "log.txt";
    // A directory at the log path exists, so creation is skipped and the append open fails
    // instead.
    std::filesystem::create_directory(folder);
    EXPECT_EQ(WriteLogfile(QString::fromStdString(folder.string()), QStringLiteral("x")), -1);
    EXPECT_NE(log.infos().back().find("No access to Logfile"), std::string::npos);
    // A file in a missing folder cannot be created.
    const auto orphan = dir.path() / "missing" / "log.txt";
    EXPECT_EQ(WriteLogfile(QString::fromStdString(orphan.string()), QStringLiteral("x")), -1);
    EXPECT_NE(log.infos().back().find("Could not create Logfile"), std::string::npos);
    // The failed attempt must not leave a file behind.
    EXPECT_FALSE(std::filesystem::exists(orphan));
}

// The camera log keeps to the log limits like the channels' file, and a line
// the disk cannot take is reported without failing the caller.
TEST(WriteLogfile, KeepsToTheLogLimitsAndSurvivesAFullDisk)
{
    ScratchDir dir;
    LogCapture log;
    const auto file = dir.path() / "Nikon.log";
    const QString name = QString::fromStdString(file.string());
    // The log is limited to 200 bytes per file with one rotated copy. The forty writes then
    // overflow and rotate into ".1", and no ".2" may appear.
    crSetLogLimits(200, 1);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(WriteLogfile(name, QStringLiteral("line %1").arg(i)), 0);
    // This restores 4u << 20, which is 4194304 bytes, and three copies right after the loop,
    // before any check, so the limits do not outlive the writes.
    crSetLogLimits(4u << 20, 3);
    EXPECT_LE(std::filesystem::file_size(file), 200u);
    EXPECT_LE(std::filesystem::file_size(file.string() + ".1"), 200u);
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".2"));
    // The newest line must be in the current file, not the rotated one.
    EXPECT_NE(testsupport::readFile(file).find(" \t - line 39\r\n"), std::string::npos);
    // Writes to /dev/full fail for lack of space. The call still returns 0 and only logs the
    // failure. The check runs only where that device exists.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(WriteLogfile(QStringLiteral("/dev/full"), QStringLiteral("x")), 0);
        EXPECT_NE(log.infos().back().find("Fehler beim Schreiben in Config-File /dev/full"),
                  std::string::npos);
    }
}

// State -1 disables the button with the plain look. 1 enables it flat and green. 2 highlights it
// with a mediumseagreen style sheet. 0 gives an enabled, non-flat button with no style sheet.
TEST(UpdateButton, ShowsTheFourStates)
{
    QPushButton button;
    updateButton(&button, -1);
    EXPECT_FALSE(button.isEnabled());
    EXPECT_EQ(button.property("look").toInt(), static_cast<int>(ButtonLook::Plain));
    updateButton(&button, 1);
    EXPECT_TRUE(button.isEnabled());
    EXPECT_TRUE(button.isFlat());
    EXPECT_EQ(button.property("look").toInt(), static_cast<int>(ButtonLook::Green));
    updateButton(&button, 2);
    EXPECT_EQ(button.property("look").toInt(), static_cast<int>(ButtonLook::Highlighted));
    EXPECT_NE(button.styleSheet().indexOf(QStringLiteral("mediumseagreen")), -1);
    updateButton(&button, 0);
    EXPECT_TRUE(button.isEnabled());
    EXPECT_FALSE(button.isFlat());
    EXPECT_TRUE(button.styleSheet().isEmpty());

    // The capture starts only here, so exactly the two warnings from the bad calls are recorded.
    LogCapture log;
    button.setEnabled(false);
    // An unknown state only warns and leaves the button as it was, so it stays disabled.
    updateButton(&button, 3);
    EXPECT_FALSE(button.isEnabled());
    updateButton(nullptr, 1);
    EXPECT_EQ(log.warnings(), (std::vector<std::string>{"UpdateButton invalid buttonState",
                                                        "UpdateButton invalid button"}));
}

} // namespace
