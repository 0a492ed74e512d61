// Chunk files: parsing, writing back, setting options, malformed input, limits
// and the atomic write.
#include <crutil/crutil.h>

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::LogCapture;
using testsupport::readFile;
using testsupport::ScratchDir;
using testsupport::writeFile;

namespace {

namespace fs = std::filesystem;

// Lets unique_ptr hand a parsed file back to crChunkFileFree, so a test that stops at a failing
// ASSERT still releases it.
struct FileDeleter {
    void operator()(CRChunkFile_s *f) const { crChunkFileFree(f); }
};
using FilePtr = std::unique_ptr<CRChunkFile_s, FileDeleter>;

// The origin is the name that warnings carry, as in "rep.cfg" and "many.cfg" below. A failed parse
// gives an empty pointer, so ASSERT_TRUE(file) checks that the text was accepted.
FilePtr parse(const std::string &text, const char *origin = "test.cfg")
{
    return FilePtr(crChunkFileFromText(text, origin));
}

// Sizes the buffer from the option's value count, then shrinks it to what the accessor really
// copied. A missing option or one of another kind gives an empty vector. For example, an option "d
// = d 1.5 2.5" has size 2, but AsUints copies 0 values from it.
std::vector<uint32_t> uints(const CRChunkBlock_s *b, const char *name)
{
    std::vector<uint32_t> v(crChunkBlockOptionSize(b, name));
    v.resize(crChunkBlockOptionAsUints(b, name, v.data(), static_cast<unsigned>(v.size())));
    return v;
}

// Same two steps as uints: size first, then cut to the number of doubles actually copied, so a
// wrong kind reads as an empty vector.
std::vector<double> doubles(const CRChunkBlock_s *b, const char *name)
{
    std::vector<double> v(crChunkBlockOptionSize(b, name));
    v.resize(crChunkBlockOptionAsDoubles(b, name, v.data(), static_cast<unsigned>(v.size())));
    return v;
}

// Returns a marker instead of dereferencing a null pointer when the option is missing or is not a
// string, so a failed expectation prints something readable.
std::string str(const CRChunkBlock_s *b, const char *name)
{
    const char *s = nullptr;
    if (!crChunkBlockOptionAsString(b, name, &s))
        return "<absent>";
    return s;
}

// Compares representations, not values: -0.0 and 0.0 differ here although == treats them as equal,
// which is what the round-trip tests need.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Sorted so results do not depend on directory order. Dot-named files are listed too, which is how
// leftover temporary files show up.
std::vector<std::string> leftovers(const fs::path &dir)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Covers every kind: one and several uints, doubles, and strings whose file text holds doubled
// backslashes. It also has a leading comment, a blank line, an indented comment at the end and
// padded spaces before '=', which the byte-for-byte write-back must keep.
const std::string kDemo = "# Wall geometry of the demo installation\n"
                          "[config 0]\n"
                          "projectors    = u 2\n"
                          "prj_alignment = u 2 1\n"
                          "wall_res      = d 3840 1080\n"
                          "cutoff        = d 0.35\n"
                          "\n"
                          "[frontend 0]\n"
                          "CVIP                 = s \"127.0.0.1\"\n"
                          "ProjectorIPs         = s \"127.0.0.2 127.0.0.3\"\n"
                          "PictureViewerPath_2D = s \"c:\\\\panoryx\\\\pictures\\\\2d\\\\\"\n"
                          "  # trailing remark\n";

} // namespace

TEST(ChunkFileText, ReadsValuesOfEveryKind)
{
    auto file = parse(kDemo);
    ASSERT_TRUE(file);
    ASSERT_EQ(crChunkFileBlockCount(file.get()), 2u);
    // Lookup needs both the type and the ID to match, as the nullptr for "config" 1 at the end
    // shows.
    CRChunkBlock_s *config = crChunkFileFindTypeID(file.get(), "config", 0);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(uints(config, "projectors"), std::vector<uint32_t>{2});
    EXPECT_EQ(uints(config, "prj_alignment"), (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(doubles(config, "wall_res"), (std::vector<double>{3840, 1080}));
    EXPECT_EQ(doubles(config, "cutoff"), std::vector<double>{0.35});
    CRChunkBlock_s *frontend = crChunkFileFindTypeID(file.get(), "frontend", 0);
    ASSERT_NE(frontend, nullptr);
    EXPECT_EQ(str(frontend, "CVIP"), "127.0.0.1");
    EXPECT_EQ(str(frontend, "PictureViewerPath_2D"), "c:\\panoryx\\pictures\\2d\\");
    // Option indexes are zero-based in order of appearance, so index 1 of frontend is ProjectorIPs
    // and index 3 of config is cutoff.
    EXPECT_EQ(crChunkBlockOptionCount(frontend), 3u);
    EXPECT_STREQ(crChunkBlockOptionName(frontend, 1), "ProjectorIPs");
    EXPECT_EQ(crChunkBlockOptionKind(frontend, 1), CR_OPTION_STRING);
    EXPECT_EQ(crChunkBlockOptionKind(config, 3), CR_OPTION_DOUBLES);
    EXPECT_EQ(crChunkFileFindTypeID(file.get(), "config", 1), nullptr);
}

// Unchanged lines keep their original spacing, comments and blank lines, so the output equals the
// input exactly.
TEST(ChunkFileText, UnchangedFileIsWrittenBackByteForByte)
{
    auto file = parse(kDemo);
    ASSERT_TRUE(file);
    EXPECT_EQ(crChunkFileToText(file.get()), kDemo);
}

TEST(ChunkFileText, CrlfInputReadsCleanlyAndKeepsItsLineEnds)
{
    // Builds the CRLF variant by putting a CR before every LF of kDemo.
    std::string crlf;
    for (char c : kDemo) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    auto file = parse(crlf);
    ASSERT_TRUE(file);
    CRChunkBlock_s *frontend = crChunkFileFindTypeID(file.get(), "frontend", 0);
    EXPECT_EQ(str(frontend, "CVIP"), "127.0.0.1"); // no stray CR in values
    EXPECT_EQ(doubles(crChunkFileFindTypeID(file.get(), "config", 0), "cutoff"),
              std::vector<double>{0.35});
    EXPECT_EQ(crChunkFileToText(file.get()), crlf);

    // A changed option is written with the file's own line ends too.
    uint32_t three = 3;
    crChunkUintsToBlockOption(crChunkFileFindTypeID(file.get(), "config", 0), "projectors", &three,
                              1);
    // A changed line is rewritten in the compact "name = kind values" form, losing the padding it
    // had, but it keeps the CRLF ending.
    EXPECT_NE(crChunkFileToText(file.get()).find("projectors = u 3\r\n"), std::string::npos);
}

TEST(ChunkFileText, MixedLineEndsAndMissingFinalNewline)
{
    // The first line ends in CRLF, the second in LF, and the last has no line end at all.
    auto file = parse("[a 1]\r\nx = u 1\ny = s \"v\"");
    ASSERT_TRUE(file);
    CRChunkBlock_s *b = crChunkFileFindTypeID(file.get(), "a", 1);
    EXPECT_EQ(uints(b, "x"), std::vector<uint32_t>{1});
    EXPECT_EQ(str(b, "y"), "v");
}

TEST(ChunkFileText, EveryEscapeReadsToItsByte)
{
    // The C++ literal yields the file text s = s "a\\b\"c\nd\re\tf\x41\x7e\xFf\x00g". Hex digits
    // may be either case. A literal tab and a '#' inside the quotes are plain characters, not a
    // comment.
    auto file = parse("[- 7]\n"
                      "s = s \"a\\\\b\\\"c\\nd\\re\\tf\\x41\\x7e\\xFf\\x00g\"\n"
                      "e = s \"\"\n"
                      "raw = s \"tab\there # not a comment\"\n");
    ASSERT_TRUE(file);
    CRChunkBlock_s *b = crChunkFileFindTypeID(file.get(), "-", 7);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(crChunkBlockType(b), "-");
    const char *s = nullptr;
    ASSERT_TRUE(crChunkBlockOptionAsString(b, "s", &s));
    // The \x00 ends the C string the caller sees.
    EXPECT_EQ(std::string(s), std::string("a\\b\"c\nd\re\tfA~\xff"));
    EXPECT_EQ(str(b, "e"), "");
    EXPECT_EQ(str(b, "raw"), "tab\there # not a comment");
}

TEST(ChunkFileText, EveryByteOfAStringSurvivesWriteAndRead)
{
    std::string all;
    // Byte 0 is left out because the value is handed over as a C string.
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    // The block is not freed separately after crChunkFileAddBlock; the file's deleter is the only
    // release here.
    FilePtr file(crChunkFileCreate());
    CRChunkBlock_s *b = crChunkBlockCreateTypeID("bytes", 3);
    crChunkStringToBlockOption(b, "all", all.c_str());
    crChunkFileAddBlock(file.get(), b);
    const std::string text = crChunkFileToText(file.get());
    // One line per item: no raw line break inside the string.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    auto back = parse(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(str(crChunkFileFindTypeID(back.get(), "bytes", 3), "all"), all);
}

TEST(ChunkFileText, DoublesReadBackBitForBit)
{
    // The values include negative zero, the smallest denormal, DBL_MIN and DBL_MAX, and values
    // that need the full 17 significant digits. The test passes only if the written text parses
    // back to identical bits.
    const std::vector<double> values = {0.1,
                                        1.0 / 3.0,
                                        -0.0,
                                        0.35,
                                        2.0 / 3.0 * 1e-300,
                                        std::numeric_limits<double>::denorm_min(),
                                        DBL_MIN,
                                        DBL_MAX,
                                        -DBL_MAX,
                                        123456789.123456789,
                                        M_PI,
                                        1e22,
                                        9007199254740993.0,
                                        -1.7976931348623157e308};
    FilePtr file(crChunkFileCreate());
    CRChunkBlock_s *b = crChunkBlockCreateTypeID("d", 0);
    crChunkDoublesToBlockOption(b, "v", values.data(), static_cast<unsigned>(values.size()));
    crChunkFileAddBlock(file.get(), b);
    auto back = parse(crChunkFileToText(file.get()));
    ASSERT_TRUE(back);
    const auto got = doubles(crChunkFileFindTypeID(back.get(), "d", 0), "v");
    ASSERT_EQ(got.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_TRUE(sameBits(got[i], values[i])) << i << ": " << got[i] << " vs " << values[i];
}

TEST(ChunkFileText, DoubleTextFormsAccepted)
{
    // Accepts a leading '+', a leading or trailing dot, an exponent in either case, and "-0",
    // which must come back as negative zero (sameBits tells it from 0.0).
    auto file = parse("[n 0]\nv = d 1 -2 +3 .5 5. 1e3 1E-3 -0 0.30000000000000004\n");
    ASSERT_TRUE(file);
    const auto got = doubles(crChunkFileFindTypeID(file.get(), "n", 0), "v");
    const std::vector<double> want = {1, -2, 3, 0.5, 5, 1000, 0.001, -0.0, 0.30000000000000004};
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_TRUE(sameBits(got[i], want[i])) << i;
}

TEST(ChunkFileText, EmptyOptionsAndBlanksAroundTokens)
{
    // Blanks and tabs are allowed before a header, inside its brackets and around every item
    // token. Spaces around '=' are optional. The ID 4294967295, the largest uint32_t, is accepted.
    auto file = parse("\t[ cam.1-x \t 4294967295 ]  \nnone = u\nnothing=d\n\tn\t=\tu\t1\t2\t\n");
    ASSERT_TRUE(file);
    CRChunkBlock_s *b = crChunkFileFindTypeID(file.get(), "cam.1-x", 4294967295u);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(crChunkBlockOptionCount(b), 3u);
    // An option may have no values; its kind is still kept, as the indexes 0 and 1 show.
    EXPECT_EQ(crChunkBlockOptionSize(b, "none"), 0u);
    EXPECT_EQ(crChunkBlockOptionKind(b, 0), CR_OPTION_UINTS);
    EXPECT_EQ(crChunkBlockOptionKind(b, 1), CR_OPTION_DOUBLES);
    EXPECT_EQ(uints(b, "n"), (std::vector<uint32_t>{1, 2}));
}

TEST(ChunkFileText, EmptyAndCommentOnlyFilesParse)
{
    auto empty = parse("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(crChunkFileBlockCount(empty.get()), 0u);
    auto comments = parse("# only\n\n# remarks\n");
    ASSERT_TRUE(comments);
    // A comment-only file has no blocks but is still written back unchanged.
    EXPECT_EQ(crChunkFileToText(comments.get()), "# only\n\n# remarks\n");
}

TEST(ChunkFileText, ByteOrderMarkIsSkipped)
{
    // The UTF-8 byte order mark is dropped when reading and is not written back.
    auto file = parse("\xEF\xBB\xBF[a 0]\nx = u 1\n");
    ASSERT_TRUE(file);
    EXPECT_EQ(crChunkFileToText(file.get()), "[a 0]\nx = u 1\n");
}

TEST(ChunkFileText, SettingKeepsPositionCommentsAndAppendsNewItems)
{
    auto file = parse("# head\n"
                      "[a 0]\n"
                      "# about x\n"
                      "x = u 1\n"
                      "\n"
                      "# about y\n"
                      "y   =   d 2.5\n"
                      "[b 0]\n"
                      "z = s \"q\"\n"
                      "# tail\n");
    ASSERT_TRUE(file);
    CRChunkBlock_s *a = crChunkFileFindTypeID(file.get(), "a", 0);
    const uint32_t seven[] = {7, 8};
    // The changed x line gets the compact form, while the "# about x" comment and the blank line
    // keep their places.
    crChunkUintsToBlockOption(a, "x", seven, 2); // in place, kind kept
    const char *text = "new";
    crChunkStringToBlockOption(a, "y", text); // in place, kind changes
    const double half = 0.5;
    // A new option goes after the last option of its own block, so it lands before "[b 0]".
    crChunkDoublesToBlockOption(a, "w", &half, 1); // appended to its block
    CRChunkBlock_s *c = crChunkBlockCreateTypeID("c", 9);
    // A null pointer with a count of 0 sets an empty option, written as "n = u".
    crChunkUintsToBlockOption(c, "n", nullptr, 0);
    // The new block goes after the last block but before the file's final comment, which stays
    // last.
    crChunkFileAddBlock(file.get(), c); // appended to the file
    EXPECT_EQ(crChunkFileToText(file.get()), "# head\n"
                                             "[a 0]\n"
                                             "# about x\n"
                                             "x = u 7 8\n"
                                             "\n"
                                             "# about y\n"
                                             "y = s \"new\"\n"
                                             "w = d 0.5\n"
                                             "[b 0]\n"
                                             "z = s \"q\"\n"
                                             "[c 9]\n"
                                             "n = u\n"
                                             "# tail\n");
}

TEST(ChunkFileText, RemovingAnOptionKeepsItsCommentsForTheNextItem)
{
    auto file = parse("[a 0]\n# about x\nx = u 1\ny = u 2\n");
    ASSERT_TRUE(file);
    CRChunkBlock_s *a = crChunkFileFindTypeID(file.get(), "a", 0);
    // Returns 1 when an option was removed and 0 when none had that name. The comment above x then
    // stays in front of y.
    EXPECT_EQ(crChunkBlockRemoveOption(a, "x"), 1);
    EXPECT_EQ(crChunkBlockRemoveOption(a, "x"), 0);
    EXPECT_EQ(crChunkFileToText(file.get()), "[a 0]\n# about x\ny = u 2\n");
}

TEST(ChunkFileText, RepeatedOptionTakesLaterValueWithOneWarning)
{
    LogCapture log;
    auto file = parse("[a 0]\nx = u 1\ny = u 5\n# again\nx = d 2.5\n", "rep.cfg");
    ASSERT_TRUE(file);
    CRChunkBlock_s *a = crChunkFileFindTypeID(file.get(), "a", 0);
    // The repeat does not add an option: only x and y remain, and x keeps the first position.
    EXPECT_EQ(crChunkBlockOptionCount(a), 2u);
    EXPECT_STREQ(crChunkBlockOptionName(a, 0), "x"); // stays at its first place
    EXPECT_EQ(doubles(a, "x"), std::vector<double>{2.5});
    ASSERT_EQ(log.warnings().size(), 1u);
    EXPECT_TRUE(log.hasWarning("rep.cfg"));
    EXPECT_TRUE(log.hasWarning("line 5"));
}

TEST(ChunkFileText, DuplicateBlocksAreBothKeptAndLookupFindsTheFirst)
{
    // Blocks with the same type and ID are not merged. Lookup returns the first one, and
    // crChunkFileBlockAt reaches the second by index.
    auto file = parse("[a 1]\nv = u 1\n[a 1]\nv = u 2\n");
    ASSERT_TRUE(file);
    EXPECT_EQ(crChunkFileBlockCount(file.get()), 2u);
    EXPECT_EQ(uints(crChunkFileFindTypeID(file.get(), "a", 1), "v"), std::vector<uint32_t>{1});
    EXPECT_EQ(uints(crChunkFileBlockAt(file.get(), 1), "v"), std::vector<uint32_t>{2});
    EXPECT_EQ(crChunkFileToText(file.get()), "[a 1]\nv = u 1\n[a 1]\nv = u 2\n");
}

TEST(ChunkFileText, CommentEndingInCarriageReturnsIsWrittenBackAsItWas)
{
    // Writing back an unchanged file gives the same bytes, write after write.
    const std::string texts[] = {
        "[a 0]\n# c\r\r\n",
        "[a 0]\n# c\r\r\r\nx = u 1\r\n\r\n",
        "[a 0]\r\n# c\r\r\r\nx = u 1\r\n",
    };
    for (const std::string &text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        std::string current = text;
        // Each round parses the previous round's output, so any drift in how the carriage returns
        // are written would show by the second or third round.
        for (int round = 0; round < 3; ++round) {
            auto file = parse(current);
            ASSERT_TRUE(file);
            current = crChunkFileToText(file.get());
            EXPECT_EQ(current, text) << "round " << round;
        }
    }
}

TEST(ChunkFileText, StringSetFromTheBlocksOwnTextIsCopiedFirst)
{
    // The text handed out points into the block; setting it as another
    // option of the block (which grows the option list) or onto itself must
    // not read the old storage. (Run under AddressSanitizer as well.)
    auto file = parse("[frontend 0]\nCVIP = s \"127.0.0.1\"\nPIN = s \"9160\"\n");
    ASSERT_TRUE(file);
    CRChunkBlock_s *b = crChunkFileFindTypeID(file.get(), "frontend", 0);
    const char *text = nullptr;
    // Forty copies grow the option list well past its original two entries.
    for (int i = 0; i < 40; ++i) { // enough new options to move the old ones
        ASSERT_EQ(crChunkBlockOptionAsString(b, "CVIP", &text), 1);
        crChunkStringToBlockOption(b, ("Copy" + std::to_string(i)).c_str(), text);
    }
    EXPECT_EQ(str(b, "Copy0"), "127.0.0.1");
    EXPECT_EQ(str(b, "Copy39"), "127.0.0.1");

    ASSERT_EQ(crChunkBlockOptionAsString(b, "PIN", &text), 1);
    // Here the source string belongs to the very option being overwritten.
    crChunkStringToBlockOption(b, "PIN", text);
    EXPECT_EQ(str(b, "PIN"), "9160");
    EXPECT_NE(crChunkFileToText(file.get()).find("PIN = s \"9160\""), std::string::npos);
}

TEST(ChunkFileText, AccessorsRespectMaxAndKind)
{
    auto file = parse("[a 0]\nu = u 1 2 3\nd = d 1.5 2.5\ns = s \"t\"\n");
    ASSERT_TRUE(file);
    CRChunkBlock_s *a = crChunkFileFindTypeID(file.get(), "a", 0);
    uint32_t u[3] = {9, 9, 9};
    // A max of 2 copies only two of the three values and leaves u[2] as it was.
    EXPECT_EQ(crChunkBlockOptionAsUints(a, "u", u, 2), 2u);
    EXPECT_EQ(u[2], 9u); // never beyond max
    // Asking for the wrong kind, or for a missing name, copies nothing and returns 0.
    EXPECT_EQ(crChunkBlockOptionAsUints(a, "d", u, 3), 0u);
    EXPECT_EQ(crChunkBlockOptionAsUints(a, "missing", u, 3), 0u);
    double d[2] = {};
    EXPECT_EQ(crChunkBlockOptionAsDoubles(a, "u", d, 2), 0u);
    // A max larger than the value count returns the real count, 2.
    EXPECT_EQ(crChunkBlockOptionAsDoubles(a, "d", d, 5), 2u);
    const char *untouched = "keep";
    // On failure the output pointer is left unchanged.
    EXPECT_EQ(crChunkBlockOptionAsString(a, "u", &untouched), 0);
    EXPECT_EQ(crChunkBlockOptionAsString(a, "missing", &untouched), 0);
    EXPECT_STREQ(untouched, "keep");
    EXPECT_EQ(crChunkBlockOptionSize(a, "u"), 3u);
    // A string option counts as one value. A missing option counts as zero.
    EXPECT_EQ(crChunkBlockOptionSize(a, "s"), 1u);
    EXPECT_EQ(crChunkBlockOptionSize(a, "missing"), 0u);
}

TEST(ChunkFileText, UnwritableValuesAreRefusedWithAWarning)
{
    LogCapture log;
    CRChunkBlock_s *b = crChunkBlockCreateTypeID("a", 0);
    const uint32_t one = 1;
    // A name containing a space, and a list holding a NaN, are both refused. Nothing is stored,
    // and each refusal logs one warning.
    crChunkUintsToBlockOption(b, "bad name", &one, 1);
    const double nan[] = {1.0, std::nan("")};
    crChunkDoublesToBlockOption(b, "x", nan, 2);
    EXPECT_EQ(crChunkBlockOptionCount(b), 0u);
    EXPECT_EQ(log.warnings().size(), 2u);
    // This block never joined a file, so the test frees it itself.
    crChunkBlockFree(b);
}

TEST(ChunkFileText, SingleBlockText)
{
    CRChunkBlock_s *b = crChunkBlockCreate();
    const uint32_t v[] = {1, 2};
    crChunkUintsToBlockOption(b, "v", v, 2);
    // A block from crChunkBlockCreate is written with type "-" and ID 0.
    EXPECT_EQ(crChunkBlockToText(b), "[- 0]\nv = u 1 2\n");
    crChunkBlockFree(b);

    CRChunkBlock_s *one = crChunkBlockFromText("# note\n[pattern 3]\nx = d 1\n", "msg");
    ASSERT_NE(one, nullptr);
    EXPECT_STREQ(crChunkBlockType(one), "pattern");
    EXPECT_EQ(crChunkBlockID(one), 3u);
    // The comment before the header is not part of the block's text.
    EXPECT_EQ(crChunkBlockToText(one), "[pattern 3]\nx = d 1\n");
    crChunkBlockFree(one);

    LogCapture log;
    // Text with two blocks, or with no block, gives nullptr and one warning each.
    EXPECT_EQ(crChunkBlockFromText("[a 0]\n[b 0]\n", "two"), nullptr);
    EXPECT_EQ(crChunkBlockFromText("# nothing\n", "none"), nullptr);
    EXPECT_EQ(log.warnings().size(), 2u);
}

// --- malformed input -------------------------------------------------------

struct MalformedCase {
    const char *text;
    // The 1-based line that the warning must name, as "line N:".
    int line;
    const char *what; // fragment of the warning
};

class ChunkFileMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(ChunkFileMalformed, FailsWithOneWarningNamingFileAndLine)
{
    const MalformedCase &c = GetParam();
    ScratchDir dir;
    const fs::path path = dir.path() / "broken.cfg";
    writeFile(path, c.text);
    LogCapture log;
    // Reads through the disk path so the warning names the real file path rather than a test
    // origin.
    CRChunkFile_s *file = crChunkFileRead(path.c_str());
    EXPECT_EQ(file, nullptr);
    crChunkFileFree(file);
    const auto warnings = log.warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(path.string()), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("line " + std::to_string(c.line) + ":"), std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[0].find(c.what), std::string::npos) << warnings[0];
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ChunkFileMalformed,
    ::testing::Values(
        MalformedCase{"# c\nx = u 1\n[a 0]\n", 2, "before the first block header"},
        MalformedCase{"[a 0]\nthis is not an item\n", 2, "malformed line"},
        MalformedCase{"[a 0]\n= u 1\n", 2, "malformed line"},
        MalformedCase{"[a 0]\nna me = u 1\n", 2, "malformed line"},
        MalformedCase{"[a 0]\nx = u 1 # note\n", 2, "'#'"},
        MalformedCase{"[a]\n", 1, "block header"}, MalformedCase{"[a x]\n", 1, "block header"},
        MalformedCase{"[a 0\n", 1, "block header"},
        MalformedCase{"[a 0] x\n", 1, "after the block header"},
        MalformedCase{"[ 0]\n", 1, "block header"}, MalformedCase{"[]\n", 1, "without a type"},
        MalformedCase{"[a b 0]\n", 1, "block header"},
        MalformedCase{"[a 4294967296]\n", 1, "out of range"},
        MalformedCase{"[a -1]\n", 1, "block header"}, MalformedCase{"[a 0]\nx =\n", 2, "no kind"},
        MalformedCase{"[a 0]\nx = q 1\n", 2, "unknown kind"},
        MalformedCase{"[a 0]\nx = u1\n", 2, "unknown kind"},
        MalformedCase{"[a 0]\nx = u -1\n", 2, "'-1' is not an unsigned integer"},
        MalformedCase{"[a 0]\nx = u +1\n", 2, "'+1' is not an unsigned integer"},
        MalformedCase{"[a 0]\nx = u 1.5\n", 2, "'1.5' is not an unsigned integer"},
        MalformedCase{"[a 0]\nx = u 1e3\n", 2, "'1e3' is not an unsigned integer"},
        MalformedCase{"[a 0]\nx = u 4294967296\n", 2, "out of range"},
        MalformedCase{"[a 0]\nx = u 99999999999999999999\n", 2, "out of range"},
        MalformedCase{"[a 0]\n\n\nx = d 1 inf\n", 4, "'inf' is not a finite"},
        MalformedCase{"[a 0]\nx = d nan\n", 2, "'nan' is not a finite"},
        MalformedCase{"[a 0]\nx = d -inf\n", 2, "'-inf' is not a finite"},
        MalformedCase{"[a 0]\nx = d 0x10\n", 2, "'0x10' is not a finite"},
        MalformedCase{"[a 0]\nx = d 1e999\n", 2, "out of the range"},
        MalformedCase{"[a 0]\nx = d 1..2\n", 2, "not a finite"},
        MalformedCase{"[a 0]\nx = d +-1\n", 2, "not a finite"},
        MalformedCase{"[a 0]\nx = d \"1\"\n", 2, "not a finite"},
        MalformedCase{"[a 0]\nx = s abc\n", 2, "double-quoted"},
        MalformedCase{"[a 0]\nx = s\n", 2, "double-quoted"},
        MalformedCase{"[a 0]\nx = s \"abc\n", 2, "without closing quote"},
        MalformedCase{"[a 0]\nx = s \"abc\\\"\n", 2, "without closing quote"},
        MalformedCase{"[a 0]\nx = s \"a\" \"b\"\n", 2, "exactly one string"},
        MalformedCase{"[a 0]\nx = s \"\\q\"\n", 2, "unknown escape"},
        MalformedCase{"[a 0]\nx = s \"\\x4\"\n", 2, "two hexadecimal digits"},
        MalformedCase{"[a 0]\nx = s \"\\xg0\"\n", 2, "two hexadecimal digits"},
        MalformedCase{"[a 0]\r\nx = u 1\r\ny = u 1 2 x\r\n", 3, "'x' is not an unsigned"}));

TEST(ChunkFileLimits, OptionValueCount)
{
    std::string ok = "[a 0]\nv = u";
    // Builds exactly one million values, which is accepted. One more value is rejected.
    for (int i = 0; i < 1000000; ++i)
        ok += " 1";
    auto file = parse(ok + "\n");
    ASSERT_TRUE(file);
    EXPECT_EQ(crChunkBlockOptionSize(crChunkFileFindTypeID(file.get(), "a", 0), "v"), 1000000u);

    LogCapture log;
    EXPECT_FALSE(parse(ok + " 1\n", "many.cfg"));
    ASSERT_EQ(log.warnings().size(), 1u);
    // Warnings have the form "origin, line N: message".
    EXPECT_TRUE(log.hasWarning("many.cfg, line 2: more than 1000000 values"));
}

TEST(ChunkFileLimits, StringLength)
{
    // 16u << 20 is 16777216 bytes, which is accepted. One byte more is refused.
    const std::string limit(16u << 20, 'a');
    auto file = parse("[a 0]\ns = s \"" + limit + "\"\n");
    ASSERT_TRUE(file);
    EXPECT_EQ(str(crChunkFileFindTypeID(file.get(), "a", 0), "s").size(), limit.size());

    LogCapture log;
    EXPECT_FALSE(parse("[a 0]\ns = s \"" + limit + "a\"\n", "long.cfg"));
    ASSERT_EQ(log.warnings().size(), 1u);
    EXPECT_TRUE(log.hasWarning("long.cfg, line 2: string longer than 16 MiB"));
}

TEST(ChunkFileLimits, FileSize)
{
    ScratchDir dir;
    const fs::path path = dir.path() / "huge.cfg";
    writeFile(path, "[a 0]\n");
    // resize_file pads the file to 67108865 bytes, one past 64 MiB. The file is refused with a
    // single warning that names its path and the limit.
    fs::resize_file(path, (64u << 20) + 1);
    LogCapture log;
    EXPECT_EQ(crChunkFileRead(path.c_str()), nullptr);
    ASSERT_EQ(log.warnings().size(), 1u);
    EXPECT_TRUE(log.hasWarning(path.string()));
    EXPECT_TRUE(log.hasWarning("64 MiB"));
}

// --- files -----------------------------------------------------------------

TEST(ChunkFileDisk, MissingFileGivesNullAndOneWarning)
{
    ScratchDir dir;
    LogCapture log;
    const std::string path = (dir.path() / "absent.cfg").string();
    EXPECT_EQ(crChunkFileRead(path.c_str()), nullptr);
    ASSERT_EQ(log.warnings().size(), 1u);
    EXPECT_TRUE(log.hasWarning(path));
}

TEST(ChunkFileDisk, WriteReplacesTheFileAndLeavesNoTemporary)
{
    ScratchDir dir;
    const fs::path path = dir.path() / "calinput.cfg";
    writeFile(path, kDemo);
    ::chmod(path.c_str(), 0640);
    auto file = FilePtr(crChunkFileRead(path.c_str()));
    ASSERT_TRUE(file);
    const double cutoff = 0.25;
    crChunkDoublesToBlockOption(crChunkFileFindTypeID(file.get(), "config", 0), "cutoff", &cutoff,
                                1);
    ASSERT_EQ(crChunkFileWrite(file.get(), path.c_str()), 0);
    EXPECT_EQ(readFile(path), crChunkFileToText(file.get()));
    // Only the target is left in the folder; no temporary file remains beside it.
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{"calinput.cfg"});
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u); // permissions of the replaced file kept

    auto again = FilePtr(crChunkFileRead(path.c_str()));
    ASSERT_TRUE(again);
    EXPECT_EQ(doubles(crChunkFileFindTypeID(again.get(), "config", 0), "cutoff"),
              std::vector<double>{0.25});
}

TEST(ChunkFileDisk, WriteWhereNoFileCanBeCreatedFails)
{
    // A folder whose path leaves room for calinput.cfg but not for the
    // longer name of the temporary file beside it (a path holds at most
    // 4095 bytes): the old file is there, and no new file can be made.
    ScratchDir dir;
    fs::path folder = dir.path();
    // Adds 200-byte components, each 201 bytes with its separator, while the path is shorter than
    // 3875. The last component's length leaves room for its own '/', so the folder path ends at
    // 4076 bytes. Then "/calinput.cfg" gives 4089 bytes, but a 24-byte name like
    // ".calinput.cfg.tmp-AbC123" plus '/' would need 4101.
    while (folder.string().size() < 4076 - 201)
        folder /= std::string(200, 'd');
    folder /= std::string(4076 - folder.string().size() - 1, 'e');
    ASSERT_EQ(folder.string().size(), 4076u);
    fs::create_directories(folder);
    const fs::path path = folder / "calinput.cfg";
    writeFile(path, kDemo);

    auto file = FilePtr(crChunkFileFromText(kDemo, "test.cfg"));
    ASSERT_TRUE(file);
    const double cutoff = 0.25;
    crChunkDoublesToBlockOption(crChunkFileFindTypeID(file.get(), "config", 0), "cutoff", &cutoff,
                                1);
    LogCapture log;
    // A failed write returns nonzero with one warning and leaves the old contents and no stray
    // file.
    EXPECT_NE(crChunkFileWrite(file.get(), path.c_str()), 0);
    EXPECT_EQ(log.warnings().size(), 1u);
    EXPECT_EQ(readFile(path), kDemo);
    EXPECT_EQ(leftovers(folder), std::vector<std::string>{"calinput.cfg"});
}

TEST(ChunkFileDisk, WriteRemovesTemporaryFilesOfInterruptedWrites)
{
    ScratchDir dir;
    const fs::path path = dir.path() / "calinput.cfg";
    writeFile(path, kDemo);
    // Left by writes killed half-way: removed by the next write.
    for (const char *stale : {".calinput.cfg.tmp-AbC123", ".calinput.cfg.tmp-zzzzzz"})
        writeFile(dir.path() / stale, "[config 0]\nprojec");
    // Named alike, but not the temporary files of this file: kept.
    const std::vector<std::string> kept = {".calinput.cfg.tmp-AbC1234", ".calinput.cfg.tmp-AbC12",
                                           ".calinput.cfg.tmp-AbC.23",  "calinput.cfg.tmp-AbC123",
                                           ".other.cfg.tmp-AbC123",     ".calinput.cfg.tmp-dir123",
                                           ".calinput.cfg.tmp-lnk123"};
    for (const std::string &name : kept)
        if (name.find("dir") == std::string::npos && name.find("lnk") == std::string::npos)
            writeFile(dir.path() / name, "keep");
    fs::create_directory(dir.path() / ".calinput.cfg.tmp-dir123");
    fs::create_symlink(path, dir.path() / ".calinput.cfg.tmp-lnk123");

    auto file = FilePtr(crChunkFileRead(path.c_str()));
    ASSERT_TRUE(file);
    ASSERT_EQ(crChunkFileWrite(file.get(), path.c_str()), 0);

    std::vector<std::string> expected = kept;
    expected.push_back("calinput.cfg");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(leftovers(dir.path()), expected);
    // With no changes made, the rewritten file equals the text it was read from.
    EXPECT_EQ(readFile(path), kDemo);
}

TEST(ChunkFileDisk, LongestFileNameCanBeWritten)
{
    ScratchDir dir;
    // 251 + 4 gives a 255-byte name. A temporary name built like the ones above would be longer
    // than that, yet the write must succeed and leave a single entry.
    const fs::path path = dir.path() / (std::string(251, 'c') + ".cfg");
    writeFile(path, kDemo);
    auto file = FilePtr(crChunkFileRead(path.c_str()));
    ASSERT_TRUE(file);
    crChunkFileAddBlock(file.get(), crChunkBlockCreateTypeID("extra", 1));
    ASSERT_EQ(crChunkFileWrite(file.get(), path.c_str()), 0);
    const std::string tail = "  # trailing remark\n"; // stays the last line
    // The new empty block is written as one header line, placed before the trailing comment.
    EXPECT_EQ(readFile(path), kDemo.substr(0, kDemo.size() - tail.size()) + "[extra 1]\n" + tail);
    EXPECT_EQ(leftovers(dir.path()).size(), 1u);
}

TEST(ChunkFileDisk, WriteThroughALinkReplacesTheFileItPointsTo)
{
    ScratchDir dir;
    fs::create_directory(dir.path() / "real");
    const fs::path real = dir.path() / "real" / "calinput.cfg";
    const fs::path link = dir.path() / "calinput.cfg";
    writeFile(real, "[a 0]\n");
    fs::create_symlink(real, link);
    auto file = FilePtr(crChunkFileRead(link.c_str()));
    ASSERT_TRUE(file);
    crChunkFileAddBlock(file.get(), crChunkBlockCreateTypeID("b", 0));
    ASSERT_EQ(crChunkFileWrite(file.get(), link.c_str()), 0);
    // The link itself stays a link, and the file it points to receives the new text.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(real), "[a 0]\n[b 0]\n");
    // The temporary file is made beside the real file, and nothing is left in that folder
    // afterwards.
    EXPECT_EQ(leftovers(dir.path() / "real"), std::vector<std::string>{"calinput.cfg"});
}

TEST(ChunkFileDisk, DiskFullDuringWriteLeavesTheOldFileUntouched)
{
    // The file-size limit makes the write fail half way, as a full disk would.
    // It is set in a child process so that this process keeps its limits.
    ScratchDir dir;
    const fs::path path = dir.path() / "calinput.cfg";
    writeFile(path, kDemo);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // 4096 bytes is more than kDemo needs, so reading works, but less than the 100000-byte
        // string added below, so only the write goes past it.
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Silences logging in the child so its output does not mix with the parent's.
        crSetLogToStderr(false);
        crSetLogFile("");
        CRChunkFile_s *file = crChunkFileRead(path.c_str());
        // Exit code 2 marks a failed read, 0 a write that reported failure, and 1 a write that
        // wrongly claimed success. _exit skips the child's copies of exit handlers.
        if (!file)
            ::_exit(2);
        crChunkStringToBlockOption(crChunkFileFindTypeID(file, "config", 0), "big",
                                   std::string(100000, 'x').c_str());
        ::_exit(crChunkFileWrite(file, path.c_str()) != 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not report failure";
    // After the failed write the old file is byte-for-byte intact, and no temporary file is left.
    EXPECT_EQ(readFile(path), kDemo);
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{"calinput.cfg"});
}
