// Chunk files: parsing, the in-memory model, writing back and atomic saving.
//
// Comment and blank lines travel with the item that follows them, and an item
// read from a file keeps its original line until its value changes, so a file
// that is read and written back unchanged comes out byte for byte the same
// (apart from a byte-order mark, which is dropped).
#include "crutil/crutil.h"

#include "internal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One option of a block. Only the vector or text that matches kind holds its value; the others
// stay empty. While raw is non-empty, appendOption writes it back as it is, so an option that was
// never set keeps its exact spelling and spacing.
struct ChunkOption {
    std::vector<std::string> leading; // comment and blank lines in front of it
    std::string name;
    CRChunkOptionKind kind = CR_OPTION_UINTS;
    std::vector<uint32_t> uints;
    std::vector<double> doubles;
    std::string text;
    std::string raw; // the line as read; empty once the value was set
};

} // namespace

// A block header and its options, in file order. The type defaults to "-", the untyped block that
// parseHeader's message asks to be written as [- ID]. owned is set once the block is in a file's
// list, by parseText or crChunkFileAddBlock. crChunkBlockFree then refuses the block, and
// crChunkFileFree deletes it with the file.
struct CRChunkBlock_s {
    std::vector<std::string> leading;
    std::string type = "-";
    uint32_t id = 0;
    // Empty for blocks from crChunkBlockCreate or crChunkBlockCreateTypeID; appendBlock then
    // builds "[TYPE ID]" from type and id.
    std::string raw; // header line as read
    std::vector<ChunkOption> options;
    bool owned = false; // added to a file
};

// crChunkFileFree deletes every block in blocks. crlf is set only by parseText, so a file from
// crChunkFileCreate is written with LF line ends.
struct CRChunkFile_s {
    std::vector<CRChunkBlock_s *> blocks;
    std::vector<std::string> trailing; // comment and blank lines after the last item
    bool crlf = false;                 // read with CRLF line ends; written back the same way
};

namespace {

using crutil::kMaxChunkText;
using crutil::kMaxOptionValues;
using crutil::kMaxString;

// The characters of block types and option names: ASCII letters, digits, underscore, dot and
// minus. Both parsers end a name at the first other character.
bool isNameChar(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

// Checks names that come in through the setters and crChunkBlockCreateTypeID, so anything set can
// be parsed back. "" and "a b" both fail.
bool isValidName(std::string_view s)
{
    if (s.empty())
        return false;
    for (unsigned char c : s)
        if (!isNameChar(c))
            return false;
    return true;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Linear search in option order. Names are unique within a block, because parseText merges repeats
// and optionForSetting reuses an existing option. A null block or name gives nullptr.
const ChunkOption *findOption(const CRChunkBlock_s *block, const char *name)
{
    if (!block || !name)
        return nullptr;
    for (const auto &o : block->options)
        if (o.name == name)
            return &o;
    return nullptr;
}

// The non-const overload reuses the const search. The cast only removes the const that this call
// itself added.
ChunkOption *findOption(CRChunkBlock_s *block, const char *name)
{
    return const_cast<ChunkOption *>(findOption(static_cast<const CRChunkBlock_s *>(block), name));
}

// The option of that name, created at the end of the block when missing; its
// old value and original line are dropped. nullptr for an unusable name.
ChunkOption *optionForSetting(CRChunkBlock_s *block, const char *name, CRChunkOptionKind kind)
{
    if (!block || !name)
        return nullptr;
    if (!isValidName(name)) {
        crWarning("chunk block [%s %u]: '%s' is not a valid option name; option not set",
                  block->type.c_str(), block->id, name);
        return nullptr;
    }
    // An existing option keeps its place and its leading comments. Only its value and raw line are
    // reset, so appendOption builds a fresh line from the new value.
    ChunkOption *o = findOption(block, name);
    if (!o) {
        block->options.emplace_back();
        o = &block->options.back();
        o->name = name;
    }
    o->kind = kind;
    o->uints.clear();
    o->doubles.clear();
    o->text.clear();
    o->raw.clear();
    return o;
}

// ---------------------------------------------------------------------------
// Writing text
// ---------------------------------------------------------------------------

void appendDouble(std::string &out, double v)
{
    // 64 bytes hold any double that to_chars writes. For example, 0.1 gives "0.1" and 1e21 gives
    // "1e+21", and parseDoubleValue accepts both forms back.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v); // shortest text that reads back exactly
    out.append(buf, res.ptr);
}

// The inverse of parseQuoted. Backslash, quote, newline, CR and tab get short escapes. Other bytes
// below 0x20, and 0x7f, become \x with two uppercase hex digits (byte 1 becomes \x01). Bytes from
// 0x80 up pass through unchanged. The result never holds a raw line break, so a string stays on
// one line.
void appendQuoted(std::string &out, const std::string &text)
{
    static const char hex[] = "0123456789ABCDEF";
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

// Every kept line goes out with the file's line end. parseText removed the CR from kept lines only
// in a CRLF file, so no line gains a doubled CR.
void appendLine(std::string &out, const std::string &line, bool crlf)
{
    out += line;
    out += crlf ? "\r\n" : "\n";
}

// Writes the leading lines first, then either the untouched original line or a line built from the
// value. For example, uints {1, 20} give "NAME = u 1 20" and an empty double list gives "NAME =
// d". Every built form is one that parseOption accepts.
void appendOption(std::string &out, const ChunkOption &o, bool crlf)
{
    for (const auto &l : o.leading)
        appendLine(out, l, crlf);
    if (!o.raw.empty()) {
        appendLine(out, o.raw, crlf);
        return;
    }
    out += o.name;
    out += " =";
    switch (o.kind) {
    case CR_OPTION_UINTS:
        out += " u";
        for (uint32_t v : o.uints) {
            out += ' ';
            out += std::to_string(v);
        }
        break;
    case CR_OPTION_DOUBLES:
        out += " d";
        for (double v : o.doubles) {
            out += ' ';
            appendDouble(out, v);
        }
        break;
    case CR_OPTION_STRING:
        out += " s ";
        appendQuoted(out, o.text);
        break;
    }
    out += crlf ? "\r\n" : "\n";
}

// A block alone (withLeading false) is written with LF line ends, and its
// header line is the first line of its text, whose end decides how the text
// is read back. A header read from an LF file may keep the CR of a line that
// ended in CR LF (the reader ignores it there); written alone it would make
// the block's text read as a CRLF text and come back without that CR and the
// CRs of its other lines, so it goes without it.
void appendBlock(std::string &out, const CRChunkBlock_s &b, bool crlf, bool withLeading)
{
    if (withLeading)
        for (const auto &l : b.leading)
            appendLine(out, l, crlf);
    // For example, a block from crChunkBlockCreateTypeID("cam", 3) has no raw line and is written
    // as "[cam 3]".
    if (!b.raw.empty() && !withLeading && b.raw.back() == '\r')
        appendLine(out, b.raw.substr(0, b.raw.size() - 1), crlf);
    else if (!b.raw.empty())
        appendLine(out, b.raw, crlf);
    else
        appendLine(out, "[" + b.type + " " + std::to_string(b.id) + "]", crlf);
    for (const auto &o : b.options)
        appendOption(out, o, crlf);
}

// ---------------------------------------------------------------------------
// Parsing
// ---------------------------------------------------------------------------

struct ParseError {
    // Thrown by every parse step. parseText catches it and adds the origin and line number to the
    // message.
    std::string what;
};

// Cursor over one line.
struct LineScanner {
    // s views one line and pos indexes into it. peek has no bounds check, so callers test atEnd
    // first.
    std::string_view s;
    size_t pos = 0;

    void skipBlanks()
    {
        while (pos < s.size() && isBlank(s[pos]))
            ++pos;
    }
    bool atEnd() const { return pos >= s.size(); }
    char peek() const { return s[pos]; }
    // A run of characters up to the next blank (or end).
    std::string_view token()
    {
        size_t start = pos;
        while (pos < s.size() && !isBlank(s[pos]))
            ++pos;
        return s.substr(start, pos - start);
    }
};

// Shows text from the input inside warnings. The text is put in single quotes, control bytes
// appear as \xHH (a tab shows as \x09), and it is cut after 40 characters with "...".
std::string quoteForMessage(std::string_view t)
{
    std::string out = "'";
    size_t n = 0;
    for (unsigned char c : t) {
        if (++n > 40) {
            out += "...";
            break;
        }
        if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "'";
}

// Only digits are allowed, so signs, blanks and "0x" are refused before from_chars runs;
// from_chars then catches overflow. "4294967295" fits, "4294967296" returns false, and "007" reads
// as 7.
bool parseUint32(std::string_view t, uint32_t &out)
{
    if (t.empty())
        return false;
    for (char c : t)
        if (c < '0' || c > '9')
            return false;
    auto res = std::from_chars(t.data(), t.data() + t.size(), out);
    return res.ec == std::errc() && res.ptr == t.data() + t.size();
}

// Tells the two failures apart in the message. "12a" is reported as not an integer, "99999999999"
// as out of range.
uint32_t parseUintValue(std::string_view t)
{
    for (char c : t)
        if (c < '0' || c > '9')
            throw ParseError{quoteForMessage(t) +
                             " is not an unsigned integer (digits only, 0 to 4294967295)"};
    uint32_t v = 0;
    if (!parseUint32(t, v))
        throw ParseError{quoteForMessage(t) + " is out of range for u (0 to 4294967295)"};
    return v;
}

// Accepts what appendDouble writes. "+2.5" loses its plus and reads 2.5, while "++1" and "+-1" are
// refused. "inf", "nan" and "0x1p3" fail the character check. "1e999" gets the range message, and
// "1.2.3" or "1-2" fail because from_chars stops before the end of the token.
double parseDoubleValue(std::string_view t)
{
    const std::string bad = quoteForMessage(t) + " is not a finite decimal number";
    std::string_view digits = t;
    if (!digits.empty() && digits[0] == '+') {
        digits.remove_prefix(1); // from_chars takes no plus sign
        if (!digits.empty() && (digits[0] == '+' || digits[0] == '-'))
            throw ParseError{bad};
    }
    // Plain decimal notation only: this keeps out inf, nan and hexadecimal floats.
    bool anyDigit = false;
    for (char c : digits) {
        if (c >= '0' && c <= '9')
            anyDigit = true;
        else if (c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-')
            throw ParseError{bad};
    }
    if (!anyDigit)
        throw ParseError{bad};
    double v = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v,
                               std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range)
        throw ParseError{quoteForMessage(t) + " is out of the range of a double"};
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size() || !std::isfinite(v))
        throw ParseError{bad};
    return v;
}

// The value of one hex digit in either case, or -1 for any other character.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads from the opening quote through the closing one and leaves pos just after it; parseOption
// then demands nothing but blanks. Escapes decode exactly as appendQuoted writes them. \x takes
// exactly two hex digits, so \x4 followed by a quote is an error. The length is checked after each
// decoded character.
std::string parseQuoted(LineScanner &sc)
{
    if (sc.atEnd() || sc.peek() != '"')
        throw ParseError{"a string option needs a double-quoted string"};
    ++sc.pos;
    std::string out;
    for (;;) {
        if (sc.atEnd())
            throw ParseError{"string without closing quote"};
        char c = sc.s[sc.pos++];
        if (c == '"')
            break;
        if (c == '\\') {
            if (sc.atEnd())
                throw ParseError{"string without closing quote"};
            char e = sc.s[sc.pos++];
            switch (e) {
            case '\\':
                out += '\\';
                break;
            case '"':
                out += '"';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'x': {
                // Both digits are checked before pos moves, so a \x at the end of the line throws
                // instead of reading past it.
                int hi = sc.pos < sc.s.size() ? hexDigit(sc.s[sc.pos]) : -1;
                int lo = sc.pos + 1 < sc.s.size() ? hexDigit(sc.s[sc.pos + 1]) : -1;
                if (hi < 0 || lo < 0)
                    throw ParseError{"\\x in a string needs two hexadecimal digits"};
                sc.pos += 2;
                out += static_cast<char>(hi * 16 + lo);
                break;
            }
            default:
                throw ParseError{"unknown escape " + quoteForMessage(std::string("\\") + e) +
                                 " in a string"};
            }
        } else {
            out += c;
        }
        if (out.size() > kMaxString)
            throw ParseError{"string longer than 16 MiB"};
    }
    return out;
}

// Precondition: the first non-blank character is '[' (parseText checks this), so ++pos skips it
// unchecked. Blanks are allowed around the type, the ID and ']'. "  [ cam  7 ]" gives type "cam"
// and ID 7, while "[cam7]" reads the type "cam7" and then fails at ']' for lack of a blank.
void parseHeader(std::string_view line, CRChunkBlock_s &block)
{
    LineScanner sc{line};
    sc.skipBlanks();
    ++sc.pos; // '['
    sc.skipBlanks();
    size_t start = sc.pos;
    while (!sc.atEnd() && isNameChar(static_cast<unsigned char>(sc.peek())))
        ++sc.pos;
    std::string_view type = line.substr(start, sc.pos - start);
    if (type.empty())
        throw ParseError{"block header without a type (write [- ID] for the untyped block)"};
    if (sc.atEnd() || !isBlank(sc.peek()))
        throw ParseError{"malformed block header, expected [TYPE ID]"};
    sc.skipBlanks();
    start = sc.pos;
    while (!sc.atEnd() && sc.peek() >= '0' && sc.peek() <= '9')
        ++sc.pos;
    std::string_view id = line.substr(start, sc.pos - start);
    if (id.empty())
        throw ParseError{"malformed block header, expected [TYPE ID]"};
    sc.skipBlanks();
    if (sc.atEnd() || sc.peek() != ']')
        throw ParseError{"malformed block header, expected [TYPE ID]"};
    ++sc.pos;
    sc.skipBlanks();
    if (!sc.atEnd())
        throw ParseError{"text after the block header"};
    // The ID's range is checked last, so "[cam 99999999999]" reports out of range rather than
    // malformed.
    if (!parseUint32(id, block.id))
        throw ParseError{"block ID " + quoteForMessage(id) + " is out of range (0 to 4294967295)"};
    block.type = std::string(type);
}

// Parses NAME = KIND VALUES. "gain = d 1.5 -2" gives doubles {1.5, -2}, and "gain = u" gives an
// empty list, which is allowed. The kind must be a token of its own, so "gain = u1" reports the
// unknown kind 'u1'.
void parseOption(std::string_view line, ChunkOption &o)
{
    LineScanner sc{line};
    sc.skipBlanks();
    size_t start = sc.pos;
    while (!sc.atEnd() && isNameChar(static_cast<unsigned char>(sc.peek())))
        ++sc.pos;
    std::string_view name = line.substr(start, sc.pos - start);
    sc.skipBlanks();
    // The name ends at the first non-name character. In "a b = u 1" the name is "a" and the next
    // character is 'b', not '=', so the line is malformed.
    if (name.empty() || sc.atEnd() || sc.peek() != '=')
        throw ParseError{"malformed line, expected [TYPE ID], NAME = KIND VALUES or a # comment"};
    ++sc.pos;
    sc.skipBlanks();
    std::string_view kind = sc.token();
    if (kind.empty())
        throw ParseError{"option " + std::string(name) + " has no kind (u, d or s)"};
    if (kind != "u" && kind != "d" && kind != "s")
        throw ParseError{"option " + std::string(name) + " has unknown kind " +
                         quoteForMessage(kind) + " (u, d or s)"};
    o.name = std::string(name);
    switch (kind[0]) {
    case 'u':
        o.kind = CR_OPTION_UINTS;
        for (;;) {
            sc.skipBlanks();
            if (sc.atEnd())
                break;
            // The count is checked before each value is added, so an overlong line stops with an
            // error instead of growing without limit.
            if (o.uints.size() >= kMaxOptionValues)
                throw ParseError{"more than 1000000 values in one option"};
            o.uints.push_back(parseUintValue(sc.token()));
        }
        break;
    case 'd':
        o.kind = CR_OPTION_DOUBLES;
        for (;;) {
            sc.skipBlanks();
            if (sc.atEnd())
                break;
            if (o.doubles.size() >= kMaxOptionValues)
                throw ParseError{"more than 1000000 values in one option"};
            o.doubles.push_back(parseDoubleValue(sc.token()));
        }
        break;
    default:
        o.kind = CR_OPTION_STRING;
        sc.skipBlanks();
        o.text = parseQuoted(sc);
        sc.skipBlanks();
        if (!sc.atEnd())
            throw ParseError{"text after the string (a string option holds exactly one string)"};
        break;
    }
}

// Parses text into a new file; nullptr and one warning on the first error.
CRChunkFile_s *parseText(std::string_view text, const char *origin)
{
    // where names the text in every warning below.
    const char *where = origin ? origin : "chunk text";
    // crChunkFileRead already applied this limit; this check covers text passed in directly.
    if (text.size() > kMaxChunkText) {
        crWarning("%s: larger than 64 MiB, not read", where);
        return nullptr;
    }
    // The byte-order mark is removed before lines are split, so it never becomes part of the first
    // line and is not written back.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.remove_prefix(3);

    auto *file = new CRChunkFile_s;
    // Holds comment and blank lines until the next header or option takes them as its leading
    // lines. Whatever is left at the end becomes the file's trailing lines.
    std::vector<std::string> pending;
    CRChunkBlock_s *block = nullptr;
    // Maps an option name to its index in the current block's options. It is cleared at each
    // header, so the same name in two blocks is not a repeat.
    std::unordered_map<std::string, size_t> optionIndex; // of the current block
    size_t lineNo = 0;
    size_t pos = 0;
    // Only the first line that ends in a newline decides the line ends. A text starting "a\r\n" is
    // read as CRLF, one starting "a\n" as LF, whatever the later lines hold.
    bool firstLineEnd = true;
    try {
        while (pos < text.size()) {
            ++lineNo;
            size_t nl = text.find('\n', pos);
            size_t end = nl == std::string_view::npos ? text.size() : nl;
            std::string_view line = text.substr(pos, end - pos);
            pos = nl == std::string_view::npos ? text.size() : nl + 1;
            // What is kept to be written back: in a CRLF file the line
            // without its CR (the write adds CRLF again); in an LF file the
            // whole line, so a CR of its own (a comment ending in "\r\r")
            // survives the write.
            std::string_view kept = line;
            // The CR is always removed for parsing. kept loses it only once the file is known to
            // be CRLF.
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
                if (firstLineEnd && nl != std::string_view::npos)
                    file->crlf = true;
                if (file->crlf)
                    kept = line;
            }
            if (nl != std::string_view::npos)
                firstLineEnd = false;

            size_t first = 0;
            while (first < line.size() && isBlank(line[first]))
                ++first;
            // A comment must be the first thing on its line. In "a = u 1 # x" the '#' is read as a
            // value and the line fails.
            if (first == line.size() || line[first] == '#') {
                pending.emplace_back(kept);
                continue;
            }
            if (line[first] == '[') {
                // The block joins the file before parseHeader can throw, so a bad header is freed
                // with the file in the catch below.
                auto *b = new CRChunkBlock_s;
                b->owned = true;
                file->blocks.push_back(b);
                parseHeader(line, *b);
                b->raw = std::string(kept);
                b->leading = std::move(pending);
                pending.clear();
                block = b;
                optionIndex.clear();
                continue;
            }
            // The option is parsed before the check for a block, so the error can name it.
            ChunkOption o;
            parseOption(line, o);
            if (!block)
                throw ParseError{"option " + o.name + " before the first block header"};
            o.raw = std::string(kept);
            // For example, a block with "a = u 1" and later "a = u 2" gets a warning and keeps one
            // option a, in the first one's place. Its value is 2 and its raw line is "a = u 2",
            // and it keeps the first line's comments. Comments in front of the second line stay
            // pending.
            auto it = optionIndex.find(o.name);
            if (it != optionIndex.end()) {
                crWarning("%s, line %zu: option %s repeated in block [%s %u]; the later value "
                          "replaces the earlier one",
                          where, lineNo, o.name.c_str(), block->type.c_str(), block->id);
                ChunkOption &old = block->options[it->second];
                // The value changes in place; comments in front of the repeated
                // line stay with whatever follows it.
                o.leading = std::move(old.leading);
                old = std::move(o);
                continue;
            }
            o.leading = std::move(pending);
            pending.clear();
            block->options.push_back(std::move(o));
            optionIndex.emplace(block->options.back().name, block->options.size() - 1);
        }
    } catch (const ParseError &e) {
        // One warning with the line number, and the whole file is discarded: no partly read file
        // is ever returned.
        crWarning("%s, line %zu: %s", where, lineNo, e.what.c_str());
        crChunkFileFree(file);
        return nullptr;
    }
    file->trailing = std::move(pending);
    return file;
}

// Writes all of data to fd; false on error.
bool writeAll(int fd, const char *data, size_t size)
{
    // Loops over short writes and retries on EINTR. On failure it leaves errno from the failing
    // write for the caller.
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

CRChunkFile_s *crChunkFileRead(const char *name)
{
    if (!name) {
        crWarning("chunk file: no file name given");
        return nullptr;
    }
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        crWarning("%s: cannot open: %s", name, std::strerror(errno));
        return nullptr;
    }
    struct stat st {};
    // Only regular files are read, so directories, pipes and devices are refused before their size
    // is trusted.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        crWarning("%s: not a regular file", name);
        ::close(fd);
        return nullptr;
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxChunkText) {
        crWarning("%s: larger than 64 MiB, not read", name);
        ::close(fd);
        return nullptr;
    }
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            crWarning("%s: read error: %s", name, std::strerror(errno));
            ::close(fd);
            return nullptr;
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        // The size is checked again because the file may have grown after fstat.
        if (text.size() > kMaxChunkText) { // grew while being read
            crWarning("%s: larger than 64 MiB, not read", name);
            ::close(fd);
            return nullptr;
        }
    }
    ::close(fd);
    // The file name is passed as origin, so parse warnings show the name and line.
    return parseText(text, name);
}

namespace {

// Writes of this process one after the other: the clean-up below must never
// take the temporary file of a write still in progress.
std::mutex g_writeMutex;

// Removes temporary files that an interrupted write of base left in dir:
// regular files named exactly ".<base>.tmp-" and the six letters or digits
// mkostemp adds. Anything else, links included, stays.
void removeStaleTemporaries(const std::string &dir, const std::string &prefix)
{
    // If the directory cannot be opened, nothing is removed; the clean-up is best effort.
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return;
    const int dfd = ::dirfd(d);
    while (dirent *e = ::readdir(d)) {
        const std::string entry = e->d_name;
        // Exactly the prefix plus six characters. The prefix ".a.conf.tmp-" matches
        // ".a.conf.tmp-Ab12cD" but not ".a.conf.tmp-Ab12c" or ".a.conf.tmp-Ab12cD.bak".
        if (entry.size() != prefix.size() + 6 || entry.compare(0, prefix.size(), prefix) != 0)
            continue;
        if (!std::all_of(entry.begin() + static_cast<long>(prefix.size()), entry.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            continue;
        // AT_SYMLINK_NOFOLLOW makes a link with a matching name count as a link, so only regular
        // files are unlinked.
        struct stat st {};
        if (::fstatat(dfd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            ::unlinkat(dfd, entry.c_str(), 0) == 0)
            crInfo("%s/%s: removed the temporary file of an interrupted write", dir.c_str(),
                   entry.c_str());
    }
    ::closedir(d);
}

} // namespace

// The full text goes into a temporary file in the target's directory, which is flushed and then
// renamed over the target. A reader sees either the whole old file or the whole new one. Returns
// 0, or -1 after one warning.
int crChunkFileWrite(CRChunkFile_s *file, const char *name)
{
    const std::lock_guard<std::mutex> lock(g_writeMutex);
    if (!file || !name || !*name) {
        crWarning("crChunkFileWrite: no file or no file name");
        return -1;
    }
    // A link is kept: the file it points to is the one replaced.
    std::string target = name;
    struct stat st {};
    // If realpath fails, target stays name and the rename replaces the link itself.
    if (::lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char *real = ::realpath(name, nullptr)) {
            target = real;
            std::free(real);
        }
    }
    // For example, "/etc/cam/a.conf" gives dir "/etc/cam", base "a.conf" and tmp
    // "/etc/cam/.a.conf.tmp-XXXXXX". "a.conf" gives dir ".", and "/a" gives dir "/".
    const size_t slash = target.rfind('/');
    const std::string dir =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // Short enough for any file name the folder can hold.
    const std::string tmpPrefix = "." + base.substr(0, 200) + ".tmp-";
    // The temporary file sits in the target's own directory, so the rename stays within one file
    // system.
    std::string tmp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) +
                      tmpPrefix + "XXXXXX";

    const std::string text = crChunkFileToText(file);
    // mkostemp replaces the XXXXXX in tmp in place and creates the file exclusively, so tmp then
    // holds the real name.
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        crWarning("%s: cannot write (temporary file %s: %s); the old file is unchanged", name,
                  tmp.c_str(), std::strerror(errno));
        return -1;
    }
    // Keep the permissions of the file being replaced; a new file gets rw-r--r--.
    mode_t mode = 0644;
    // stat follows links, so the permissions come from the file actually being replaced. 07777
    // keeps the set-id and sticky bits as well.
    if (::stat(target.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    (void)::fchmod(fd, mode); // best effort
    // err keeps errno from the first failing step, because later calls such as close and unlink
    // may change errno.
    int err = 0;
    bool ok = writeAll(fd, text.data(), text.size());
    if (!ok)
        err = errno;
    // The data reaches the disk before the name points to it.
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        err = errno;
    }
    // A close error counts only if every earlier step succeeded, so err still names the first
    // failure.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    // The rename is the last step that can fail, so on any failure the target is untouched and
    // only the temporary file is removed.
    if (!ok) {
        ::unlink(tmp.c_str());
        crWarning("%s: cannot write: %s; the old file is unchanged", name, std::strerror(err));
        return -1;
    }
    // Make the rename itself durable.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The directory flush is best effort: the write has already replaced the file, so a failure
    // here is not reported.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    // This runs after this write's own rename, so its temporary file no longer exists under that
    // name. g_writeMutex means no other write of this process is half done.
    removeStaleTemporaries(dir, tmpPrefix);
    return 0;
}

// An empty file with no blocks, written with LF line ends.
CRChunkFile_s *crChunkFileCreate()
{
    return new CRChunkFile_s;
}

// Deletes every listed block, so pointers from crChunkFileBlockAt or crChunkFileFindTypeID must
// not be used afterwards.
void crChunkFileFree(CRChunkFile_s *file)
{
    if (!file)
        return;
    for (auto *b : file->blocks)
        delete b;
    delete file;
}

// Returns the first block in file order whose type and ID both match exactly; the type comparison
// is case-sensitive.
CRChunkBlock_s *crChunkFileFindTypeID(CRChunkFile_s *file, const char *type, uint32_t id)
{
    if (!file || !type)
        return nullptr;
    for (auto *b : file->blocks)
        if (b->id == id && b->type == type)
            return b;
    return nullptr;
}

CRChunkBlock_s *crChunkBlockCreate()
{
    return new CRChunkBlock_s;
}

// A null or invalid type leaves the block untyped ("-") with a warning; the ID is set either way.
CRChunkBlock_s *crChunkBlockCreateTypeID(const char *type, uint32_t id)
{
    auto *b = new CRChunkBlock_s;
    if (type && isValidName(type)) {
        b->type = type;
    } else {
        crWarning("chunk block: '%s' is not a valid block type; the block is untyped",
                  type ? type : "(null)");
    }
    b->id = id;
    return b;
}

// Hands the block to the file, and crChunkFileFree will delete it. A block already in a file is
// refused, so it cannot be listed twice.
void crChunkFileAddBlock(CRChunkFile_s *file, CRChunkBlock_s *block)
{
    if (!file || !block)
        return;
    if (block->owned) {
        crWarning("crChunkFileAddBlock: block [%s %u] already belongs to a file",
                  block->type.c_str(), block->id);
        return;
    }
    block->owned = true;
    file->blocks.push_back(block);
}

// Frees only blocks that are in no file; blocks in a file go with crChunkFileFree.
void crChunkBlockFree(CRChunkBlock_s *block)
{
    if (!block)
        return;
    if (block->owned) {
        crWarning("crChunkBlockFree: block [%s %u] belongs to a file, not freed",
                  block->type.c_str(), block->id);
        return;
    }
    delete block;
}

// ---------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------

unsigned crChunkBlockOptionAsUints(const CRChunkBlock_s *block, const char *name, uint32_t *out,
                                   unsigned max)
{
    // Copies at most max values into out and returns how many it copied. For an option {1, 2, 3}
    // with max 2, it copies 1 and 2 and returns 2. A missing option, another kind or a null out
    // also return 0, the same as an empty list; crChunkBlockOptionSize gives the full count.
    const ChunkOption *o = findOption(block, name);
    if (!o || o->kind != CR_OPTION_UINTS || !out)
        return 0;
    unsigned n = static_cast<unsigned>(std::min<size_t>(o->uints.size(), max));
    std::copy_n(o->uints.begin(), n, out);
    return n;
}

unsigned crChunkBlockOptionAsDoubles(const CRChunkBlock_s *block, const char *name, double *out,
                                     unsigned max)
{
    const ChunkOption *o = findOption(block, name);
    if (!o || o->kind != CR_OPTION_DOUBLES || !out)
        return 0;
    unsigned n = static_cast<unsigned>(std::min<size_t>(o->doubles.size(), max));
    std::copy_n(o->doubles.begin(), n, out);
    return n;
}

int crChunkBlockOptionAsString(const CRChunkBlock_s *block, const char *name, const char **out)
{
    // The pointer points into the option's own text. It stays valid until the option is set again
    // or removed, or the block is freed. The result is 1 even when out is null, so the call also
    // tests whether the option exists.
    const ChunkOption *o = findOption(block, name);
    if (!o || o->kind != CR_OPTION_STRING)
        return 0;
    if (out)
        *out = o->text.c_str();
    return 1;
}

void crChunkUintsToBlockOption(CRChunkBlock_s *block, const char *name, const uint32_t *values,
                               unsigned count)
{
    // The count is checked before optionForSetting, so a refused call leaves the old value in
    // place.
    if (count > kMaxOptionValues) {
        crWarning("option %s: more than 1000000 values, not set", name ? name : "(null)");
        return;
    }
    ChunkOption *o = optionForSetting(block, name, CR_OPTION_UINTS);
    // With values null, the option still exists afterwards as a u option with no values, because
    // optionForSetting already reset it.
    if (o && values)
        o->uints.assign(values, values + count);
}

void crChunkDoublesToBlockOption(CRChunkBlock_s *block, const char *name, const double *values,
                                 unsigned count)
{
    if (count > kMaxOptionValues) {
        crWarning("option %s: more than 1000000 values, not set", name ? name : "(null)");
        return;
    }
    // Every value is checked before anything changes. A single NaN or infinity leaves the old
    // value, since the text form cannot hold it.
    for (unsigned i = 0; values && i < count; ++i) {
        if (!std::isfinite(values[i])) {
            crWarning("option %s: value %u is not finite; option not set", name ? name : "(null)",
                      i);
            return;
        }
    }
    ChunkOption *o = optionForSetting(block, name, CR_OPTION_DOUBLES);
    if (o && values)
        o->doubles.assign(values, values + count);
}

void crChunkStringToBlockOption(CRChunkBlock_s *block, const char *name, const char *text)
{
    // A null text sets the option to an empty string: optionForSetting clears the text and nothing
    // is assigned.
    const size_t len = text ? std::strlen(text) : 0;
    if (len > kMaxString) {
        crWarning("option %s: string longer than 16 MiB, not set", name ? name : "(null)");
        return;
    }
    // The text may be the block's own, from crChunkBlockOptionAsString:
    // copied before the block changes under it.
    const std::string value = text ? std::string(text, len) : std::string();
    ChunkOption *o = optionForSetting(block, name, CR_OPTION_STRING);
    if (o && text)
        o->text = value;
}

// Returns 1 if an option was removed, 0 if none had the name. If "# x" stands before a and b
// follows, removing a moves "# x" in front of b. Removing the last option drops its comments.
int crChunkBlockRemoveOption(CRChunkBlock_s *block, const char *name)
{
    if (!block || !name)
        return 0;
    for (auto it = block->options.begin(); it != block->options.end(); ++it) {
        if (it->name == name) {
            // Its comments now stand in front of whatever follows.
            std::vector<std::string> leading = std::move(it->leading);
            it = block->options.erase(it);
            if (!leading.empty() && it != block->options.end())
                it->leading.insert(it->leading.begin(), leading.begin(), leading.end());
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Walking
// ---------------------------------------------------------------------------

unsigned crChunkFileBlockCount(const CRChunkFile_s *file)
{
    return file ? static_cast<unsigned>(file->blocks.size()) : 0;
}

// Valid indexes run from 0 to crChunkFileBlockCount - 1. The block stays owned by the file.
CRChunkBlock_s *crChunkFileBlockAt(const CRChunkFile_s *file, unsigned index)
{
    if (!file || index >= file->blocks.size())
        return nullptr;
    return file->blocks[index];
}

const char *crChunkBlockType(const CRChunkBlock_s *block)
{
    return block ? block->type.c_str() : "";
}

uint32_t crChunkBlockID(const CRChunkBlock_s *block)
{
    return block ? block->id : 0;
}

unsigned crChunkBlockOptionCount(const CRChunkBlock_s *block)
{
    return block ? static_cast<unsigned>(block->options.size()) : 0;
}

const char *crChunkBlockOptionName(const CRChunkBlock_s *block, unsigned index)
{
    if (!block || index >= block->options.size())
        return nullptr;
    return block->options[index].name.c_str();
}

// A null block or an out-of-range index also gives CR_OPTION_UINTS, so check the index against
// crChunkBlockOptionCount first.
CRChunkOptionKind crChunkBlockOptionKind(const CRChunkBlock_s *block, unsigned index)
{
    if (!block || index >= block->options.size())
        return CR_OPTION_UINTS;
    return block->options[index].kind;
}

// The number of values, or 1 for a string of any length. A missing option and an empty list both
// give 0.
unsigned crChunkBlockOptionSize(const CRChunkBlock_s *block, const char *name)
{
    const ChunkOption *o = findOption(block, name);
    if (!o)
        return 0;
    switch (o->kind) {
    case CR_OPTION_UINTS:
        return static_cast<unsigned>(o->uints.size());
    case CR_OPTION_DOUBLES:
        return static_cast<unsigned>(o->doubles.size());
    case CR_OPTION_STRING:
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Text form
// ---------------------------------------------------------------------------

std::string crChunkFileToText(const CRChunkFile_s *file)
{
    std::string out;
    if (!file)
        return out;
    // Each block is written with its leading lines, then the trailing lines. This is how text read
    // by parseText comes back out the same.
    for (const auto *b : file->blocks)
        appendBlock(out, *b, file->crlf, true);
    for (const auto &l : file->trailing)
        appendLine(out, l, file->crlf);
    return out;
}

CRChunkFile_s *crChunkFileFromText(const std::string &text, const char *origin)
{
    return parseText(text, origin);
}

std::string crChunkBlockToText(const CRChunkBlock_s *block)
{
    // Written with LF line ends and without the block's leading comments.
    std::string out;
    if (block)
        appendBlock(out, *block, false, false);
    return out;
}

CRChunkBlock_s *crChunkBlockFromText(const std::string &text, const char *origin)
{
    // The text must hold exactly one block. For "# x\n[cam 1]\na = u 1\n", the result is block cam
    // 1 with option a, without "# x". Trailing lines are freed with the file.
    CRChunkFile_s *file = parseText(text, origin);
    if (!file)
        return nullptr;
    if (file->blocks.size() != 1) {
        crWarning("%s: expected exactly one block, found %zu", origin ? origin : "chunk block",
                  file->blocks.size());
        crChunkFileFree(file);
        return nullptr;
    }
    CRChunkBlock_s *block = file->blocks.front();
    // The list is emptied first, so crChunkFileFree does not delete the block being returned.
    file->blocks.clear();
    crChunkFileFree(file);
    // The block is in no file now, so the caller frees it with crChunkBlockFree or passes it to
    // crChunkFileAddBlock.
    block->owned = false;
    block->leading.clear();
    return block;
}
