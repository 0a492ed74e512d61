// Fuzz targets of the wire readers. The input is what a peer sends: it goes
// through a socket pair into one reader (chosen at build time by
// FUZZ_READER_<NAME>), and the result is held against a plain decoding of the
// same bytes. After every input: a failure sets the operation's error, no
// descriptor is left open, and a receive into a folder either stored exactly
// the files sent or left the folder as it was, with nothing outside it
// touched and no temporary file left.
#include "FuzzSupport.h"

#include <crutil/crutil.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using fuzzsupport::Cursor;
using fuzzsupport::Listing;

// Upper bounds handed to the reference decoding: 16u << 20 is 16,777,216 bytes for a string and
// 64u << 20 is 67,108,864 for a chunk text. They are marked maybe_unused because each build
// compiles one reader and uses only some of them.
[[maybe_unused]] constexpr size_t kMaxString = 16u << 20;
[[maybe_unused]] constexpr size_t kMaxChunkText = 64u << 20;
[[maybe_unused]] constexpr uint32_t kMaxDirectoryFiles = 65536;

// A name that stands for one entry directly inside the folder: not empty, at most 255 bytes, not
// "." or "..", and with no '/', '\\', ':' or NUL. The set is built with an explicit length of 4; a
// plain C string would end at the NUL, which would then never be rejected.
bool isPlainName(const std::string &name)
{
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    return name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

// Takes the cursor by reference, so the caller's position moves past the name. Gives none when the
// prefixed name is incomplete or not plain.
[[maybe_unused]] std::optional<std::string> plainName(Cursor &c)
{
    auto name = c.prefixed(255);
    if (!name || !isPlainName(*name))
        return std::nullopt;
    return name;
}

// One file entry: name, 8-byte size, bytes.
struct Entry {
    std::string name, bytes;
};
// The 8-byte size is clamped with std::min before the cast to size_t. A size above SIZE_MAX is
// then asked for whole instead of being cut to its low bits on a narrower size_t.
[[maybe_unused]] std::optional<Entry> fileEntry(Cursor &c)
{
    Entry e;
    auto name = plainName(c);
    if (!name)
        return std::nullopt;
    e.name = *name;
    const auto size = c.uint(8);
    if (!size || !c.take(static_cast<size_t>(std::min<uint64_t>(*size, SIZE_MAX)), &e.bytes))
        return std::nullopt;
    return e;
}

// The folder after storing entries, or none when one would replace a folder.
[[maybe_unused]] std::optional<Listing> afterStoring(Listing folder,
                                                     const std::vector<Entry> &entries)
{
    for (const Entry &e : entries) {
        auto it = folder.find(e.name);
        // A name whose listing value starts with "d:" is a folder, and storing over it makes the
        // whole receive fail. An existing file is overwritten. Repeated names keep the last
        // entry's bytes: entries a="x" then a="y" give {a: "f:y"}.
        if (it != folder.end() && it->second.compare(0, 2, "d:") == 0)
            return std::nullopt;
        folder[e.name] = "f:" + e.bytes;
    }
    return folder;
}

// Maps a null file to empty text, so the result can always be compared as a string.
[[maybe_unused]] std::string textOf(CRChunkFile_s *file)
{
    return file ? crChunkFileToText(file) : std::string();
}

struct Run {
    const uint8_t *data;
    size_t size;
    // Each call starts a fresh cursor at the first byte, so the reference decoding never depends
    // on what the socket reader consumed.
    Cursor expect() const { return Cursor{data, size}; }
};

#if !defined(FUZZ_READER_FILE) && !defined(FUZZ_READER_DIRECTORY)
void readValue(const Run &run)
{
    fuzzsupport::SocketFeed feed(run.data, run.size);
    cr_simple_net_op_t &op = feed.op;
    Cursor c = run.expect();
#if defined(FUZZ_READER_U4) || defined(FUZZ_READER_F4)
    // F4 is compared by its bit pattern, copied into got. NaN payloads and -0 must then arrive
    // exactly. On failure the reader must return 0.
    const auto want = c.uint(4);
#if defined(FUZZ_READER_U4)
    const uint32_t got = cr_simple_net_read_U4(&op);
#else
    const float f = cr_simple_net_read_F4(&op);
    uint32_t got;
    std::memcpy(&got, &f, 4);
#endif
    FUZZ_CHECK((op.error == 0) == want.has_value());
    FUZZ_CHECK(got == (want ? *want : 0));
#elif defined(FUZZ_READER_V2F) || defined(FUZZ_READER_V4F)
#if defined(FUZZ_READER_V2F)
    constexpr int n = 2;
    // The outputs start at 1.25f. A reader that reports success without writing would leave these
    // values instead of the input's bytes.
    float out[2] = {1.25f, 1.25f};
    const int ok = cr_simple_net_read_V2f(&op, out);
#else
    constexpr int n = 4;
    float out[4] = {1.25f, 1.25f, 1.25f, 1.25f};
    const int ok = cr_simple_net_read_V4f(&op, out);
#endif
    std::string want;
    const bool complete = c.take(4 * n, &want);
    FUZZ_CHECK((ok != 0) == complete);
    FUZZ_CHECK((op.error == 0) == complete);
    if (complete)
        FUZZ_CHECK(std::memcmp(out, want.data(), 4 * n) == 0);
#elif defined(FUZZ_READER_STRING)
    const auto want = c.prefixed(kMaxString);
    // text and length start non-null and non-zero. On failure the reader must have set them to
    // null and 0; on success the text must be the bytes followed by a NUL.
    char *text = reinterpret_cast<char *>(1);
    size_t length = 1;
    const int ok = cr_simple_net_read_str(&op, &text, &length);
    FUZZ_CHECK((ok != 0) == want.has_value());
    FUZZ_CHECK((op.error == 0) == want.has_value());
    FUZZ_CHECK(length == (want ? want->size() : 0));
    if (want) {
        FUZZ_CHECK(text && std::memcmp(text, want->data(), want->size()) == 0 &&
                   text[want->size()] == '\0');
    } else {
        FUZZ_CHECK(text == nullptr);
    }
    crFree(text);
#elif defined(FUZZ_READER_BLOCK)
    const auto text = c.prefixed(kMaxChunkText);
    // A text the chunk parser rejects counts as a failed read, and the wire reader must fail on it
    // too. Both results are compared by serialising them back to text.
    CRChunkBlock_s *want = text ? crChunkBlockFromText(*text, "reference") : nullptr;
    CRChunkBlock_s *got = crChunkBlockRecvNet(&op);
    FUZZ_CHECK((got != nullptr) == (want != nullptr));
    FUZZ_CHECK((op.error == 0) == (want != nullptr));
    if (got)
        FUZZ_CHECK(crChunkBlockToText(got) == crChunkBlockToText(want));
    crChunkBlockFree(got);
    crChunkBlockFree(want);
#elif defined(FUZZ_READER_CHUNKFILE) || defined(FUZZ_READER_NAMEDCHUNKFILE)
#if defined(FUZZ_READER_NAMEDCHUNKFILE)
    const auto wantName = plainName(c);
    char *name = reinterpret_cast<char *>(1);
    CRChunkFile_s *got = crRecvChunkfile(&op, &name);
#else
    // An unnamed chunk file has no name on the wire. An always-present empty name lets the text be
    // read; for the named reader, a bad name means the text is never read.
    const std::optional<std::string> wantName = std::string();
    CRChunkFile_s *got = crChunkFileRecvNet(&op);
#endif
    const auto text = wantName ? c.prefixed(kMaxChunkText) : std::nullopt;
    CRChunkFile_s *want = text ? crChunkFileFromText(*text, "reference") : nullptr;
    FUZZ_CHECK((got != nullptr) == (want != nullptr));
    FUZZ_CHECK((op.error == 0) == (want != nullptr));
    if (got)
        FUZZ_CHECK(textOf(got) == textOf(want));
#if defined(FUZZ_READER_NAMEDCHUNKFILE)
    // The name must be set only on success, and it must equal the name sent.
    if (got)
        FUZZ_CHECK(name && *wantName == name);
    else
        FUZZ_CHECK(name == nullptr);
    crFree(name);
#endif
    crChunkFileFree(got);
    crChunkFileFree(want);
#else
#error "FUZZ_READER_<NAME> names the reader of this target"
#endif
}
#endif

#if defined(FUZZ_READER_FILE) || defined(FUZZ_READER_DIRECTORY)
void receiveIntoFolder(const Run &run)
{
    // The sandbox is shared across inputs and is listed before each one. It is reset only after a
    // success: a failure must have left the folder unchanged, so the next input starts from the
    // same listing.
    static fuzzsupport::Sandbox sandbox;
    const Listing before = fuzzsupport::listFolder(sandbox.target());

    // What the bytes ask for: the entries, when every one is complete.
    Cursor c = run.expect();
    std::vector<Entry> entries;
    bool complete = true;
#if defined(FUZZ_READER_DIRECTORY)
    // A 4-byte count of at most 65536 file entries. Reading stops at the first incomplete entry.
    // *count is read in the loop only while complete is true, so a missing count is never
    // dereferenced.
    const auto count = c.uint(4);
    complete = count && *count <= kMaxDirectoryFiles;
    for (uint64_t i = 0; complete && i < *count; ++i) {
        auto e = fileEntry(c);
        complete = e.has_value();
        if (e)
            entries.push_back(std::move(*e));
    }
#else
    auto e = fileEntry(c);
    complete = e.has_value();
    if (e)
        entries.push_back(std::move(*e));
#endif
    // None when the entries are incomplete or one of them would replace a folder.
    const std::optional<Listing> expected = complete ? afterStoring(before, entries) : std::nullopt;

    bool ok;
    {
        fuzzsupport::SocketFeed feed(run.data, run.size);
        cr_simple_net_op_t &op = feed.op;
#if defined(FUZZ_READER_DIRECTORY)
        const int result = crReceiveDirectory(&op, sandbox.target().c_str());
        // A non-negative result must equal the number of entries sent, repeated names included.
        ok = result >= 0;
        if (ok)
            FUZZ_CHECK(result == static_cast<int>(entries.size()));
#else
        // path starts non-null. On success it must be the target folder, a '/', and the entry's
        // name; on failure it must be null.
        char *path = reinterpret_cast<char *>(1);
        ok = crReceiveFile(&op, sandbox.target().c_str(), &path) == 0;
        if (ok)
            FUZZ_CHECK(path && std::string(path) == sandbox.target() + "/" + entries[0].name);
        else
            FUZZ_CHECK(path == nullptr);
        crFree(path);
#endif
        FUZZ_CHECK((op.error == 0) == ok);
    }

    FUZZ_CHECK(ok == expected.has_value());
    const Listing after = fuzzsupport::listFolder(sandbox.target());
    // A failed receive must leave exactly the earlier listing: no partial or temporary file.
    FUZZ_CHECK(after == (ok ? *expected : before));
    sandbox.checkOutsideUntouched();
    if (ok)
        sandbox.reset();
}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::quietLibrary();
    // The descriptor count is taken before the reader runs and checked after it, so whatever the
    // reader opened must be closed again.
    const int descriptors = fuzzsupport::openDescriptors();
    const Run run{data, size};
#if defined(FUZZ_READER_FILE) || defined(FUZZ_READER_DIRECTORY)
    receiveIntoFolder(run);
#else
    readValue(run);
#endif
    FUZZ_CHECK(fuzzsupport::openDescriptors() == descriptors);
    return 0;
}
