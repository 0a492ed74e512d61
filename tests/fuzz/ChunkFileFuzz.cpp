// Fuzz target of the chunk-file text reader: whatever parses is read with
// every accessor, written back, read again with equal values, and set option
// by option to the values read, which must survive the writer as well. A file
// written back unchanged comes out byte for byte the same.
#include "FuzzSupport.h"

#include <crutil/crutil.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct OptionValues {
    std::string name;
    CRChunkOptionKind kind;
    unsigned size;
    std::vector<uint32_t> uints;
    std::vector<double> doubles;
    std::string text;
    bool operator==(const OptionValues &o) const
    {
        return name == o.name && kind == o.kind && size == o.size && uints == o.uints &&
               text == o.text && doubles.size() == o.doubles.size() &&
               (doubles.empty() || std::memcmp(doubles.data(), o.doubles.data(),
                                               doubles.size() * sizeof(double)) == 0);
    }
};

struct BlockValues {
    std::string type;
    uint32_t id;
    std::vector<OptionValues> options;
    bool operator==(const BlockValues &o) const = default;
};

// Every option through every accessor; the accessors of the other kinds
// must find nothing.
std::vector<BlockValues> readAll(CRChunkFile_s *file)
{
    std::vector<BlockValues> blocks;
    const unsigned count = crChunkFileBlockCount(file);
    for (unsigned b = 0; b < count; ++b) {
        CRChunkBlock_s *block = crChunkFileBlockAt(file, b);
        FUZZ_CHECK(block);
        BlockValues bv{crChunkBlockType(block), crChunkBlockID(block), {}};
        CRChunkBlock_s *first = crChunkFileFindTypeID(file, bv.type.c_str(), bv.id);
        FUZZ_CHECK(first);
        FUZZ_CHECK(std::string(crChunkBlockType(first)) == bv.type &&
                   crChunkBlockID(first) == bv.id);
        const unsigned options = crChunkBlockOptionCount(block);
        for (unsigned o = 0; o < options; ++o) {
            OptionValues ov;
            ov.name = crChunkBlockOptionName(block, o);
            ov.kind = crChunkBlockOptionKind(block, o);
            ov.size = crChunkBlockOptionSize(block, ov.name.c_str());
            const unsigned room = ov.size + 2;
            ov.uints.assign(room, 0xA5A5A5A5u);
            ov.doubles.assign(room, 0.0);
            const unsigned nu =
                crChunkBlockOptionAsUints(block, ov.name.c_str(), ov.uints.data(), room);
            const unsigned nd =
                crChunkBlockOptionAsDoubles(block, ov.name.c_str(), ov.doubles.data(), room);
            const char *text = nullptr;
            const int ns = crChunkBlockOptionAsString(block, ov.name.c_str(), &text);
            // A smaller room never writes beyond it.
            if (ov.size > 1) {
                std::vector<uint32_t> few(ov.size - 1 + 1, 0x5A5A5A5Au);
                std::vector<double> fewd(ov.size - 1 + 1, -1.5);
                FUZZ_CHECK(crChunkBlockOptionAsUints(block, ov.name.c_str(), few.data(),
                                                     ov.size - 1) <= ov.size - 1);
                FUZZ_CHECK(few.back() == 0x5A5A5A5Au);
                FUZZ_CHECK(crChunkBlockOptionAsDoubles(block, ov.name.c_str(), fewd.data(),
                                                       ov.size - 1) <= ov.size - 1);
                FUZZ_CHECK(fewd.back() == -1.5);
            }
            switch (ov.kind) {
            case CR_OPTION_UINTS:
                FUZZ_CHECK(nu == ov.size && nd == 0 && ns == 0 && !text);
                break;
            case CR_OPTION_DOUBLES:
                FUZZ_CHECK(nd == ov.size && nu == 0 && ns == 0 && !text);
                break;
            case CR_OPTION_STRING:
                FUZZ_CHECK(ov.size == 1 && nu == 0 && nd == 0 && ns == 1 && text);
                ov.text = text;
                break;
            default:
                FUZZ_CHECK(!"unknown option kind");
            }
            FUZZ_CHECK(ov.uints[nu] == 0xA5A5A5A5u);
            ov.uints.resize(nu);
            ov.doubles.resize(nd);
            bv.options.push_back(std::move(ov));
        }
        blocks.push_back(std::move(bv));
    }
    return blocks;
}

// Sets every option to the values read, so the writer has to produce each
// value's text itself instead of the line as read.
void setAll(CRChunkFile_s *file, const std::vector<BlockValues> &values)
{
    for (unsigned b = 0; b < values.size(); ++b) {
        CRChunkBlock_s *block = crChunkFileBlockAt(file, b);
        for (const OptionValues &ov : values[b].options) {
            switch (ov.kind) {
            case CR_OPTION_UINTS:
                crChunkUintsToBlockOption(block, ov.name.c_str(), ov.uints.data(),
                                          static_cast<unsigned>(ov.uints.size()));
                break;
            case CR_OPTION_DOUBLES:
                crChunkDoublesToBlockOption(block, ov.name.c_str(), ov.doubles.data(),
                                            static_cast<unsigned>(ov.doubles.size()));
                break;
            case CR_OPTION_STRING: {
                // The block's own text, as a caller that copies a value
                // within a block passes it.
                const char *own = nullptr;
                FUZZ_CHECK(crChunkBlockOptionAsString(block, ov.name.c_str(), &own) == 1);
                crChunkStringToBlockOption(block, ov.name.c_str(), own);
                break;
            }
            }
        }
    }
}

// The reader takes the text back unchanged: no byte-order mark, line ends
// all as the first one, a line end at the end, no option given twice.
bool isCanonical(const std::string &text, bool repeatedOption)
{
    if (repeatedOption || text.empty())
        return !repeatedOption;
    if (text.back() != '\n' || text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return false;
    const size_t firstEnd = text.find('\n');
    const bool crlf = firstEnd > 0 && text[firstEnd - 1] == '\r';
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', nl + 1)) {
        const bool cr = nl > 0 && text[nl - 1] == '\r';
        if (cr != crlf)
            return false;
        // A line of its own CR characters is ambiguous in a CRLF file.
        if (crlf && nl > 1 && text[nl - 2] == '\r')
            return false;
    }
    return true;
}

bool g_repeated = false;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::quietLibrary();
    static const bool hooked = [] {
        crSetLogHook([](CRLogLevel, const std::string &line) {
            if (line.find("repeated") != std::string::npos)
                g_repeated = true;
        });
        return true;
    }();
    (void)hooked;

    const std::string input(reinterpret_cast<const char *>(data), size);
    g_repeated = false;
    CRChunkFile_s *file = crChunkFileFromText(input, "fuzz input");
    if (!file)
        return 0;
    const bool repeated = g_repeated;

    const std::vector<BlockValues> values = readAll(file);
    const std::string written = crChunkFileToText(file);
    if (isCanonical(input, repeated))
        FUZZ_CHECK(written == input);

    // Written back and read again: the same values, and the same text.
    CRChunkFile_s *again = crChunkFileFromText(written, "written back");
    FUZZ_CHECK(again);
    FUZZ_CHECK(readAll(again) == values);
    FUZZ_CHECK(crChunkFileToText(again) == written);

    // Every value set anew: the writer's own text reads back the same.
    setAll(again, values);
    FUZZ_CHECK(readAll(again) == values);
    const std::string generated = crChunkFileToText(again);
    CRChunkFile_s *third = crChunkFileFromText(generated, "generated");
    FUZZ_CHECK(third);
    FUZZ_CHECK(readAll(third) == values);
    FUZZ_CHECK(crChunkFileToText(third) == generated);

    // Each block alone, as a connection carries it.
    for (unsigned b = 0; b < crChunkFileBlockCount(third); ++b) {
        const std::string blockText = crChunkBlockToText(crChunkFileBlockAt(third, b));
        CRChunkBlock_s *block = crChunkBlockFromText(blockText, "block");
        FUZZ_CHECK(block);
        FUZZ_CHECK(crChunkBlockToText(block) == blockText);
        crChunkBlockFree(block);
    }

    crChunkFileFree(third);
    crChunkFileFree(again);
    crChunkFileFree(file);
    return 0;
}
