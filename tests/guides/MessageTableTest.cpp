// The message tables of the guides against the code: every box the console
// can show (a call of showDialog() or exchange::ask() in src/) has a row in
// the "Messages" table of docs/operator-guide.md or docs/service-guide.md,
// and every row's text is still one the code shows, under the caption the row
// names.
//
// A box's text is read from the call site: string literals (adjacent ones
// joined), a constant or local variable holding the text, or a function
// returning it. Parts filled in at run time (.arg(), a function's arguments)
// split the text into its fixed parts; the table writes them as "…". A call
// site whose text cannot be read fails, unless it relays a text from outside
// the console (kRelayed below).
#include <TestSupport.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::sourceDir;

namespace {

// ---- reading C++ source ----

// The source without comments; string and character literals kept.
std::string withoutComments(const std::string &code)
{
    std::string out;
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"' || c == '\'') {
            const size_t start = i;
            for (++i; i < code.size() && code[i] != c; ++i)
                if (code[i] == '\\')
                    ++i;
            out.append(code, start, i - start + 1);
        } else if (c == '/' && i + 1 < code.size() && code[i + 1] == '/') {
            while (i < code.size() && code[i] != '\n')
                ++i;
            out += '\n';
        } else if (c == '/' && i + 1 < code.size() && code[i + 1] == '*') {
            const size_t end = code.find("*/", i + 2);
            i = end == std::string::npos ? code.size() : end + 1;
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// The position after the bracket that closes the one at open, or npos.
size_t closing(const std::string &code, size_t open)
{
    const char opener = code[open];
    const char closer = opener == '(' ? ')' : opener == '{' ? '}' : ']';
    int depth = 0;
    for (size_t i = open; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"' || c == '\'') {
            for (++i; i < code.size() && code[i] != c; ++i)
                if (code[i] == '\\')
                    ++i;
        } else if (c == opener) {
            ++depth;
        } else if (c == closer && --depth == 0) {
            return i + 1;
        }
    }
    return std::string::npos;
}

// The top-level, comma-separated arguments of the call whose '(' is at open.
std::vector<std::string> argumentsAt(const std::string &code, size_t open)
{
    const size_t end = closing(code, open);
    if (end == std::string::npos)
        return {};
    std::vector<std::string> args;
    std::string current;
    int depth = 0;
    for (size_t i = open + 1; i + 1 < end; ++i) {
        const char c = code[i];
        if (c == '"' || c == '\'') {
            const size_t start = i;
            for (++i; i < end && code[i] != c; ++i)
                if (code[i] == '\\')
                    ++i;
            current.append(code, start, i - start + 1);
            continue;
        }
        if (c == '(' || c == '{' || c == '[')
            ++depth;
        if (c == ')' || c == '}' || c == ']')
            --depth;
        if (c == ',' && depth == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    args.push_back(current);
    return args;
}

std::string trimmed(const std::string &s)
{
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Whitespace runs as one space, trimmed: how a box's text and a table cell
// are compared.
std::string normalised(const std::string &s)
{
    return trimmed(std::regex_replace(s, std::regex(R"(\s+)"), " "));
}

bool hasWord(const std::string &s)
{
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c); });
}

struct SourceFile {
    fs::path path;
    std::string code;
};

const std::vector<SourceFile> &sources()
{
    static const std::vector<SourceFile> files = [] {
        std::vector<SourceFile> all;
        for (const auto &entry : fs::recursive_directory_iterator(sourceDir() / "src")) {
            const auto ext = entry.path().extension();
            if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h"))
                all.push_back({entry.path(), withoutComments(readFile(entry.path()))});
        }
        std::sort(all.begin(), all.end(),
                  [](const SourceFile &a, const SourceFile &b) { return a.path < b.path; });
        return all;
    }();
    return files;
}

// What a text expression says: its fixed parts, or nothing when it cannot be
// read.
using Parts = std::vector<std::string>;

std::optional<std::string> definitionOf(const std::string &name, const SourceFile &near,
                                        size_t before);

// The position of the ';' that ends the statement going on at start.
size_t statementEnd(const std::string &code, size_t start)
{
    size_t end = start;
    for (; end < code.size() && code[end] != ';'; ++end)
        if (code[end] == '"' || code[end] == '\'')
            for (const char quote = code[end++]; end < code.size() && code[end] != quote; ++end)
                if (code[end] == '\\')
                    ++end;
    return end;
}
std::optional<std::string> returnedBy(const std::string &function, const SourceFile &near);

// Removes the argument lists of .arg() and of the calls of functions that are
// not the string wrappers, noting the called functions.
std::string withoutRunTimeParts(const std::string &expression, std::vector<std::string> *called)
{
    static const std::set<std::string> wrappers = {
        "QStringLiteral", "fromLatin1", "fromUtf8",      "fromLocal8Bit",
        "fromStdString",  "QString",    "QLatin1String", "tr"};
    std::string out;
    for (size_t i = 0; i < expression.size();) {
        const char c = expression[i];
        if (c == '"' || c == '\'') {
            size_t j = i;
            for (++j; j < expression.size() && expression[j] != c; ++j)
                if (expression[j] == '\\')
                    ++j;
            out.append(expression, i, j - i + 1);
            i = j + 1;
            continue;
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t j = i;
            while (
                j < expression.size() &&
                (std::isalnum(static_cast<unsigned char>(expression[j])) || expression[j] == '_'))
                ++j;
            const std::string word = expression.substr(i, j - i);
            size_t k = j;
            while (k < expression.size() && std::isspace(static_cast<unsigned char>(expression[k])))
                ++k;
            out += word;
            if (k < expression.size() && expression[k] == '(' && !wrappers.count(word)) {
                const bool member = i > 0 && (expression[i - 1] == '.' || expression[i - 1] == '>');
                if (!member && word != "arg" && called)
                    called->push_back(word);
                const size_t end = closing(expression, k);
                out += "()";
                i = end == std::string::npos ? expression.size() : end;
                continue;
            }
            i = j;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

std::string unescaped(const std::string &literal)
{
    std::string out;
    for (size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] != '\\' || i + 1 == literal.size()) {
            out += literal[i];
            continue;
        }
        const char e = literal[++i];
        out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
    }
    return out;
}

// The string literals of an expression, adjacent ones joined.
std::vector<std::string> literalsOf(const std::string &expression)
{
    std::vector<std::string> literals;
    bool adjacent = false;
    for (size_t i = 0; i < expression.size(); ++i) {
        const char c = expression[i];
        if (c == '\'') {
            for (++i; i < expression.size() && expression[i] != '\''; ++i)
                if (expression[i] == '\\')
                    ++i;
            adjacent = false;
        } else if (c == '"') {
            const size_t start = i + 1;
            for (++i; i < expression.size() && expression[i] != '"'; ++i)
                if (expression[i] == '\\')
                    ++i;
            const std::string text = unescaped(expression.substr(start, i - start));
            if (adjacent && !literals.empty())
                literals.back() += text;
            else
                literals.push_back(text);
            adjacent = true;
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            adjacent = false;
        }
    }
    return literals;
}

// before: where the expression stands in near (a local variable is defined
// before it); npos for an expression that is itself a definition.
std::optional<Parts> partsOf(const std::string &expression, const SourceFile &near,
                             size_t before = std::string::npos, int depth = 0)
{
    if (depth > 4)
        return std::nullopt;
    std::vector<std::string> called;
    const std::string fixed = withoutRunTimeParts(expression, &called);
    Parts parts;
    for (const std::string &literal : literalsOf(fixed)) {
        static const std::regex placeholder(R"(%\d+)");
        for (auto it = std::sregex_token_iterator(literal.begin(), literal.end(), placeholder, -1);
             it != std::sregex_token_iterator(); ++it) {
            const std::string part = normalised(*it);
            if (hasWord(part))
                parts.push_back(part);
        }
    }
    for (const std::string &function : called) {
        const auto body = returnedBy(function, near);
        if (!body)
            return std::nullopt;
        const auto more = partsOf(*body, near, std::string::npos, depth + 1);
        if (!more)
            return std::nullopt;
        parts.insert(parts.end(), more->begin(), more->end());
    }
    if (parts.empty()) {
        // A constant or variable, alone or in a wrapper: QString::fromLatin1(kText).
        static const std::regex alone(R"(^\s*(?:[\w:]+\s*\(\s*)?([A-Za-z_]\w*)\s*\)?\s*$)");
        std::smatch m;
        if (!std::regex_match(fixed, m, alone))
            return std::nullopt;
        const auto definition = definitionOf(m[1].str(), near, before);
        if (!definition)
            return std::nullopt;
        return partsOf(*definition, near, std::string::npos, depth + 1);
    }
    return parts;
}

// The initialiser of a constant or variable called name: the last definition
// before the call in its file; a constant (kName) also in another file of
// src/ (its header). A local variable of another function is never taken.
std::optional<std::string> definitionOf(const std::string &name, const SourceFile &near,
                                        size_t before)
{
    const std::regex definition("\\b" + name + R"(\s*(?:\[\s*\])?\s*=(?!=)\s*)");
    auto search = [&](const std::string &code, size_t end) -> std::optional<std::string> {
        std::optional<std::string> last;
        const auto stop = code.begin() + std::ptrdiff_t(std::min(end, code.size()));
        for (auto it = std::sregex_iterator(code.begin(), stop, definition);
             it != std::sregex_iterator(); ++it) {
            const size_t start = size_t(it->position(0) + it->length(0));
            last = code.substr(start, statementEnd(code, start) - start);
        }
        return last;
    };
    if (auto found = search(near.code, before))
        return found;
    static const std::regex constant("k[A-Z]\\w*");
    if (!std::regex_match(name, constant))
        return std::nullopt;
    for (const SourceFile &file : sources())
        if (auto found = search(file.code, std::string::npos))
            return found;
    return std::nullopt;
}

// The return expressions of a function returning a QString, joined: in the
// file of the call first, then anywhere in src/.
std::optional<std::string> returnedBy(const std::string &function, const SourceFile &near)
{
    const std::regex head(R"(\bQString\s+(?:\w+::)*)" + function +
                          R"(\s*\([^;{)]*\)\s*(?:const\s*)?\{)");
    std::vector<const SourceFile *> files = {&near};
    for (const SourceFile &file : sources())
        files.push_back(&file);
    for (const SourceFile *f : files) {
        const SourceFile &file = *f;
        std::smatch m;
        if (!std::regex_search(file.code, m, head))
            continue;
        const size_t open = size_t(m.position(0) + m.length(0)) - 1;
        const size_t end = closing(file.code, open);
        if (end == std::string::npos)
            return std::nullopt;
        const std::string body = file.code.substr(open, end - open);
        std::string returned;
        static const std::regex ret(R"(\breturn\b)");
        for (auto it = std::sregex_iterator(body.begin(), body.end(), ret);
             it != std::sregex_iterator(); ++it) {
            const size_t start = size_t(it->position(0) + it->length(0));
            returned += body.substr(start, statementEnd(body, start) - start) + " , ";
        }
        return returned;
    }
    return std::nullopt;
}

// ---- the boxes of the code ----

struct Box {
    std::string where; // file:line
    std::string textExpression;
    std::optional<Parts> parts;
    std::optional<std::string> caption; // nothing when it cannot be read
};

// Call sites whose text the console passes on from elsewhere, with the caption
// of the table row that describes them. The expression is the call's first
// argument, as written.
struct Relayed {
    std::string file;
    std::string textExpression;
    std::string why;
};
const std::vector<Relayed> kRelayed = {
    {"src/capture/CameraAdapter.cpp", R"(QString::fromUtf8(text ? text : ""))",
     "a question of the camera driver module, in the driver's words"},
    {"src/imaging/CornerStepPanel.cpp", "QString::fromUtf8(error.what())",
     "why the corner photo's pixel format cannot be read, as the conversion says"},
};

std::vector<Box> boxesOf(const std::vector<SourceFile> &files)
{
    std::vector<Box> boxes;
    static const std::regex call(R"(\b(showDialog|exchange::ask)\s*\()");
    for (const SourceFile &file : files) {
        for (auto it = std::sregex_iterator(file.code.begin(), file.code.end(), call);
             it != std::sregex_iterator(); ++it) {
            const size_t open = size_t(it->position(0) + it->length(0)) - 1;
            const auto args = argumentsAt(file.code, open);
            if (args.empty() || trimmed(args[0]).rfind("const QString", 0) == 0)
                continue; // the declaration or definition
            Box box;
            const size_t line =
                size_t(std::count(file.code.begin(), file.code.begin() + it->position(0), '\n')) +
                1;
            box.where =
                fs::relative(file.path, sourceDir()).generic_string() + ":" + std::to_string(line);
            box.textExpression = normalised(args[0]);
            box.parts = partsOf(args[0], file, open);
            if (args.size() < 2 || trimmed(args[1]) == "QString()") {
                box.caption = std::string();
            } else if (const auto caption = partsOf(args[1], file, open);
                       caption && caption->size() == 1) {
                box.caption = caption->front();
            }
            boxes.push_back(box);
        }
    }
    return boxes;
}

// ---- the tables of the guides ----

struct Row {
    std::string where; // guide:line
    std::string caption;
    std::string text;
    Parts parts;
};

// A cell without its surrounding quotes; "(none)" is the empty caption.
std::string cellValue(const std::string &cell)
{
    std::string v = trimmed(cell);
    if (v == "(none)")
        return {};
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        v = v.substr(1, v.size() - 2);
    // Markdown escapes: \* stands for *.
    v = std::regex_replace(v, std::regex(R"(\\([*_`\\]))"), "$1");
    return normalised(v);
}

std::vector<std::string> cellsOf(const std::string &line)
{
    std::vector<std::string> cells;
    std::string current;
    for (size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '|') {
            cells.push_back(current);
            current.clear();
        } else {
            current += line[i];
        }
    }
    return cells;
}

// The rows of every table whose header begins "| Caption | Text |".
std::vector<Row> messageRows(const fs::path &guide)
{
    std::vector<Row> rows;
    const std::string text = readFile(guide);
    bool inTable = false;
    size_t lineNumber = 0, start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (line.rfind('|', 0) != 0) {
            inTable = false;
            continue;
        }
        const auto cells = cellsOf(line);
        if (cells.size() >= 2 && trimmed(cells[0]) == "Caption" && trimmed(cells[1]) == "Text") {
            inTable = true;
            continue;
        }
        if (!inTable || line.rfind("|---", 0) == 0 || cells.size() < 2)
            continue;
        Row row;
        row.where = guide.filename().string() + ":" + std::to_string(lineNumber);
        row.caption = cellValue(cells[0]);
        row.text = cellValue(cells[1]);
        // "…" stands for what is filled in at run time.
        static const std::regex gap("…");
        for (auto it = std::sregex_token_iterator(row.text.begin(), row.text.end(), gap, -1);
             it != std::sregex_token_iterator(); ++it) {
            const std::string part = normalised(*it);
            if (hasWord(part))
                row.parts.push_back(part);
        }
        rows.push_back(row);
    }
    return rows;
}

bool isRelayed(const Box &box)
{
    return std::any_of(kRelayed.begin(), kRelayed.end(), [&](const Relayed &r) {
        return box.where.rfind(r.file + ":", 0) == 0 && box.textExpression == r.textExpression;
    });
}

// Whether every part of the row is a fixed part of the box.
bool rowDescribes(const Row &row, const Box &box)
{
    if (!box.parts || row.parts.empty())
        return false;
    return std::all_of(row.parts.begin(), row.parts.end(), [&](const std::string &p) {
        return std::find(box.parts->begin(), box.parts->end(), p) != box.parts->end();
    });
}

std::vector<Row> guideRows()
{
    std::vector<Row> rows;
    for (const char *guide : {"operator-guide.md", "service-guide.md"}) {
        const auto more = messageRows(sourceDir() / "docs" / guide);
        EXPECT_FALSE(more.empty()) << guide << " has no message table";
        rows.insert(rows.end(), more.begin(), more.end());
    }
    return rows;
}

// ---- the tests ----

TEST(MessageTable, ReadsTheTextsOfTheCallSitesAsWritten)
{
    SourceFile file;
    file.path = sourceDir() / "src/x/Sample.cpp";
    file.code = withoutComments(R"cpp(
const char *const kJoined = "First line, "   // a comment "not text"
                            "same line.";
QString built() { return QStringLiteral("Built %1 here; ok").arg(n); }
DialogResult showDialog(const QString &text, const QString &caption);
void f()
{
    showDialog(QString::fromLatin1(kJoined), QStringLiteral("Cap"));
    showDialog(QStringLiteral("The photo %1 could not be read (%2).\n\nTry "
                              "again.").arg(a, b));
    const QString chosen = flag ? built() : QStringLiteral("Plain");
    co_await exchange::ask(chosen, QString(), DialogButtons::YesNo);
    showDialog(QString::fromUtf8(error.what()), kNeverDefinedCaption);
    showDialog(helper(QStringLiteral("an argument")));
    showDialog(later);
}
void g()
{
    const QString later = QStringLiteral("Not the text of f's box");
}
)cpp");
    const auto boxes = boxesOf({file});
    ASSERT_EQ(boxes.size(), 6u);
    EXPECT_EQ(boxes[0].parts, (Parts{"First line, same line."}));
    EXPECT_EQ(boxes[0].caption, std::string("Cap"));
    EXPECT_EQ(boxes[1].parts, (Parts{"The photo", "could not be read (", "). Try again."}));
    EXPECT_EQ(boxes[1].caption, std::string());
    EXPECT_EQ(boxes[2].parts, (Parts{"Plain", "Built", "here; ok"}));
    EXPECT_FALSE(boxes[3].parts.has_value()) << "a text from elsewhere cannot be read";
    EXPECT_FALSE(boxes[3].caption.has_value()) << "a caption from a constant never defined";
    EXPECT_FALSE(boxes[4].parts.has_value()) << "a helper whose text is not found";
    EXPECT_FALSE(boxes[5].parts.has_value()) << "a variable of another function";

    Row row{"x", "", "The photo … could not be read (…). Try again.", {}};
    row.parts = {"The photo", "could not be read (", "). Try again."};
    EXPECT_TRUE(rowDescribes(row, boxes[1]));
    row.parts = {"The photo", "could not be opened"};
    EXPECT_FALSE(rowDescribes(row, boxes[1]));
}

TEST(MessageTable, EveryBoxOfTheConsoleHasARowAndEveryRowABox)
{
    const auto boxes = boxesOf(sources());
    ASSERT_GT(boxes.size(), 30u) << "the call sites are no longer found";
    const auto rows = guideRows();

    std::set<const Row *> used;
    for (const Box &box : boxes) {
        SCOPED_TRACE(box.where);
        if (!box.parts) {
            if (isRelayed(box)) {
                // The row of a relayed text names what it shows in brackets.
                const bool described = std::any_of(rows.begin(), rows.end(), [&](const Row &r) {
                    if (r.text.rfind('(', 0) == 0 && box.caption && r.caption == *box.caption) {
                        used.insert(&r);
                        return true;
                    }
                    return false;
                });
                EXPECT_TRUE(described) << "no row \"(…)\" under the caption of the relayed text";
            } else {
                ADD_FAILURE() << "the text of this box cannot be read: " << box.textExpression;
            }
            continue;
        }
        // Each fixed part is in a row under the box's caption.
        for (const std::string &part : *box.parts) {
            const auto hasPart = [&](const Row &r) {
                return rowDescribes(r, box) &&
                       std::find(r.parts.begin(), r.parts.end(), part) != r.parts.end();
            };
            const auto row = std::find_if(rows.begin(), rows.end(), [&](const Row &r) {
                return hasPart(r) && (!box.caption || r.caption == *box.caption);
            });
            if (row != rows.end()) {
                used.insert(&*row);
                continue;
            }
            const auto elsewhere = std::find_if(rows.begin(), rows.end(), hasPart);
            if (elsewhere != rows.end())
                ADD_FAILURE() << elsewhere->where << " names the caption \"" << elsewhere->caption
                              << "\", the box has \"" << *box.caption << "\"";
            else
                ADD_FAILURE() << "no message-table row has \"" << part << "\"";
        }
    }
    for (const Row &row : rows)
        EXPECT_TRUE(used.count(&row))
            << row.where << ": \"" << row.text << "\" is a text the console no longer shows";
}

TEST(MessageTable, TheRelayedTextsAreStillWhereTheyWere)
{
    const auto boxes = boxesOf(sources());
    for (const Relayed &r : kRelayed)
        EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(),
                                [&](const Box &b) {
                                    return b.where.rfind(r.file + ":", 0) == 0 &&
                                           b.textExpression == r.textExpression;
                                }))
            << r.file << " no longer shows " << r.textExpression << " (" << r.why << ")";
}

} // namespace
