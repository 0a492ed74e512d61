// The guides and their pictures: every picture the operator and service
// guides show is made by the screenshot driver from the real windows (a valid
// PNG no wider than a page, not one plain colour), once, in a state the
// driver names, and no two pictures are the same; every image and file link
// of README.md and docs/*.md leads to a file.
#include <TestSupport.h>

#include <QImage>
#include <QImageReader>
#include <QString>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::ScratchDir;
using testsupport::sourceDir;

namespace {

// The widest picture a guide may show, in pixels; a committed picture scaled to the page has
// exactly this width.
constexpr int kPageWidth = 800;

// target is the link's destination up to the first space or ')'. image is set for links written
// "![…](…)".
struct Link {
    std::string target;
    bool image = false;
};

// The links of a Markdown text, outside code blocks and code spans.
std::vector<Link> linksOf(const std::string &markdown)
{
    // First collects the lines outside ``` fences, with `…` code spans removed from each line; the
    // fence lines themselves are dropped. Then it scans what remains. For ![a](images/shown.png
    // "title"), group 1 is "!" and group 2 is images/shown.png; the title is skipped.
    std::string text;
    bool fenced = false;
    size_t start = 0;
    while (start <= markdown.size()) {
        size_t end = markdown.find('\n', start);
        if (end == std::string::npos)
            end = markdown.size();
        const std::string line = markdown.substr(start, end - start);
        if (line.rfind("```", 0) == 0)
            fenced = !fenced;
        else if (!fenced)
            text += std::regex_replace(line, std::regex("`[^`]*`"), "") + "\n";
        start = end + 1;
    }
    std::vector<Link> links;
    static const std::regex link(R"((!?)\[[^\]]*\]\(\s*([^)\s]+)[^)]*\))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), link);
         it != std::sregex_iterator(); ++it)
        links.push_back({(*it)[2].str(), (*it)[1].length() > 0});
    return links;
}

bool isLocal(const std::string &target)
{
    return target.find("://") == std::string::npos && target.rfind("mailto:", 0) != 0 &&
           target.rfind('#', 0) != 0;
}

// The anchors of a Markdown document's headings, as GitHub makes them: lower
// case, punctuation dropped, spaces as hyphens, "-1", "-2" for repeats.
std::set<std::string> anchorsOf(const std::string &markdown)
{
    std::set<std::string> anchors;
    std::map<std::string, int> seen;
    bool fenced = false;
    size_t start = 0;
    while (start < markdown.size()) {
        size_t end = markdown.find('\n', start);
        if (end == std::string::npos)
            end = markdown.size();
        const std::string line = markdown.substr(start, end - start);
        start = end + 1;
        if (line.rfind("```", 0) == 0)
            fenced = !fenced;
        // A heading is a line of one or more '#' followed by a space, so "#tag" is not one. Lines
        // inside fences are skipped; the closing ``` line starts with '`' and falls out here too.
        if (fenced || line.empty() || line[0] != '#')
            continue;
        const size_t text = line.find_first_not_of('#');
        if (text == std::string::npos || line[text] != ' ')
            continue;
        std::string anchor;
        // Letters, digits, '-', '_' and bytes from 0x80 up are kept in lower case; spaces become
        // '-'; all else is dropped. "## Here, and \"there\"" gives "here-and-there".
        for (char c : line.substr(text + 1)) {
            const auto u = static_cast<unsigned char>(c);
            if (std::isalnum(u) || c == '-' || c == '_' || u >= 0x80)
                anchor += char(std::tolower(u));
            else if (c == ' ')
                anchor += '-';
        }
        // seen counts each anchor's occurrences. The first keeps the bare anchor and the n-th
        // repeat gets "-n": the same heading twice yields "here-and-there" and "here-and-there-1".
        const int n = seen[anchor]++;
        anchors.insert(n == 0 ? anchor : anchor + "-" + std::to_string(n));
    }
    return anchors;
}

// The local links of the document that lead to no file or to no heading of
// it, as written.
std::vector<std::string> brokenLinks(const fs::path &document)
{
    std::vector<std::string> broken;
    for (const Link &l : linksOf(readFile(document))) {
        // Web and mailto links are skipped, but a "#x" link is checked against this document's own
        // headings. An empty path part means the document itself; other paths are resolved from
        // its folder. Anchors are checked only in .md files.
        if (l.target.find("://") != std::string::npos || l.target.rfind("mailto:", 0) == 0)
            continue;
        const size_t hash = l.target.find('#');
        const std::string path = l.target.substr(0, hash);
        const fs::path file = path.empty() ? document : document.parent_path() / path;
        if (!fs::exists(file)) {
            broken.push_back(l.target);
        } else if (hash != std::string::npos && file.extension() == ".md" &&
                   !anchorsOf(readFile(file)).count(l.target.substr(hash + 1))) {
            broken.push_back(l.target);
        }
    }
    return broken;
}

// The pictures a guide shows: the file names of its image links below images/.
std::set<std::string> picturesOf(const fs::path &guide)
{
    // Missing files are included too: only the "images/" prefix is cut from the target.
    std::set<std::string> pictures;
    for (const Link &l : linksOf(readFile(guide)))
        if (l.image && l.target.rfind("images/", 0) == 0)
            pictures.insert(l.target.substr(std::string("images/").size()));
    return pictures;
}

std::vector<fs::path> documents()
{
    // README.md plus the .md files directly in docs/; subfolders are not searched.
    std::vector<fs::path> docs = {sourceDir() / "README.md"};
    for (const auto &entry : fs::directory_iterator(sourceDir() / "docs"))
        if (entry.path().extension() == ".md")
            docs.push_back(entry.path());
    return docs;
}

const std::vector<std::string> kGuides = {"operator-guide.md", "service-guide.md"};

// The states the driver names in its output: picture file name -> the steps
// of the script it was taken in (one per picture made).
std::map<std::string, std::vector<std::string>> statesOf(const std::string &driverLog)
{
    // Each "picture NAME WxH in state: STATE" line adds one step under NAME, and other driver
    // lines are ignored. A picture taken twice gets two steps, which the test reports.
    std::map<std::string, std::vector<std::string>> states;
    static const std::regex line(R"(screenshots: picture (\S+) \d+x\d+ in state: ([^\n]*))");
    for (auto it = std::sregex_iterator(driverLog.begin(), driverLog.end(), line);
         it != std::sregex_iterator(); ++it)
        states[(*it)[1].str()].push_back((*it)[2].str());
    return states;
}

// The pictures of a folder whose bytes equal those of another one there.
std::vector<std::string> samePictures(const fs::path &folder)
{
    // Files are keyed by their whole contents. When emplace finds the same bytes already there, it
    // reports "this = first seen". Only .png files are compared.
    std::map<std::string, std::string> byContent;
    std::vector<std::string> same;
    for (const auto &entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".png")
            continue;
        const auto [it, fresh] =
            byContent.emplace(readFile(entry.path()), entry.path().filename().string());
        if (!fresh)
            same.push_back(entry.path().filename().string() + " = " + it->second);
    }
    return same;
}

// Compares every pixel with the top-left one; false means the image is one plain colour.
bool hasTwoColours(const QImage &image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

TEST(DocumentLinks, FindsBrokenLinksOnlyOutsideCodeAndTheWeb)
{
    ScratchDir dir;
    testsupport::writeFile(dir.path() / "there.md", "x");
    fs::create_directories(dir.path() / "images");
    testsupport::writeFile(dir.path() / "images/shown.png", "x");
    // Of the links written here, only images/missing.png, gone.md and #here are broken. #here
    // fails because the headings give only "here-and-there" and "here-and-there-1". The code span,
    // the fenced link and the fenced "# not a heading" are all ignored.
    testsupport::writeFile(
        dir.path() / "doc.md",
        "## Here, and \"there\"\n## Here, and \"there\"\n"
        "See [there](there.md#part), ![a](images/shown.png \"title\") and\n"
        "![b](images/missing.png), [gone](gone.md), [web](https://x.invalid/a),\n"
        "[mail](mailto:a@b.invalid), [anchor](#here-and-there), [again](#here-and-there-1),\n"
        "[nowhere](#here), [part](doc.md#here-and-there), `[code](code.md)`.\n"
        "```\n[fenced](fenced.md)\n# not a heading\n```\n");
    // Rewritten with a "# Part" heading, so there.md#part finds its anchor; the first content "x"
    // has no heading.
    testsupport::writeFile(dir.path() / "there.md", "# Part\n");
    EXPECT_EQ(brokenLinks(dir.path() / "doc.md"),
              (std::vector<std::string>{"images/missing.png", "gone.md", "#here"}));
    EXPECT_EQ(picturesOf(dir.path() / "doc.md"),
              (std::set<std::string>{"shown.png", "missing.png"}));
}

TEST(DocumentLinks, EveryImageAndFileLinkOfTheDocumentsResolves)
{
    for (const fs::path &doc : documents())
        for (const std::string &target : brokenLinks(doc))
            ADD_FAILURE() << doc.filename() << " links " << target << ", which is not there";
}

TEST(DocumentLinks, EveryCommittedPictureIsShownByADocument)
{
    std::set<std::string> shown;
    for (const fs::path &doc : documents())
        for (const Link &l : linksOf(readFile(doc)))
            if (l.image && isLocal(l.target))
                shown.insert(fs::weakly_canonical(doc.parent_path() / l.target).string());
    for (const auto &entry : fs::directory_iterator(sourceDir() / "docs/images"))
        EXPECT_TRUE(shown.count(fs::weakly_canonical(entry.path()).string()))
            << entry.path().filename() << " is shown by no document";
}

TEST(GuidePictures, TheDriverMakesEveryPictureTheGuidesShow)
{
    std::set<std::string> pictures;
    for (const std::string &guide : kGuides) {
        const auto shown = picturesOf(sourceDir() / "docs" / guide);
        EXPECT_FALSE(shown.empty()) << guide << " shows no picture";
        pictures.insert(shown.begin(), shown.end());
    }

    ScratchDir out;
    // Both paths are quoted, and the driver's stdout and stderr go to driver.log; the log is
    // printed if the driver exits non-zero.
    const std::string command = "\"" + (testsupport::binDir() / "panoryx-screenshots").string() +
                                "\" \"" + out.str() + "\" > \"" + out.str() + "/driver.log\" 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << readFile(out.path() / "driver.log");

    // Each picture is taken once, in the step of the script that names its state.
    const auto states = statesOf(readFile(out.path() / "driver.log"));
    for (const auto &[name, steps] : states)
        EXPECT_EQ(steps.size(), 1u) << name << " is taken in several states";
    EXPECT_EQ(samePictures(out.path()), std::vector<std::string>{})
        << "pictures of different states are the same";

    for (const std::string &name : pictures) {
        SCOPED_TRACE(name);
        const auto state = states.find(name);
        ASSERT_NE(state, states.end()) << "the driver names no state for it";
        // The state pattern also matches an empty state, which is caught here.
        EXPECT_FALSE(state->second.front().empty());
        const QString made = QString::fromStdString((out.path() / name).string());
        QImageReader reader(made);
        // Asserted, so a file that is not a PNG is never read on as an image.
        ASSERT_EQ(reader.format(), QByteArray("png"));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_LE(image.width(), kPageWidth);
        EXPECT_GE(image.width(), 200);
        EXPECT_GE(image.height(), 80);
        // A window wider than a page is scaled to the page, as its committed picture is.
        const QImage committed(
            QString::fromStdString((sourceDir() / "docs/images" / name).string()));
        // A committed picture narrower than the page sets no width for the made one.
        if (committed.width() == kPageWidth) {
            EXPECT_EQ(image.width(), kPageWidth);
        }
        EXPECT_TRUE(hasTwoColours(image)) << "one plain colour";
    }
}

TEST(GuidePictures, ReadsTheStatesTheDriverNamesAndFindsTheSamePictures)
{
    // The lines without "picture" are ignored, and b.png, taken twice, keeps both steps in order.
    const auto states =
        statesOf("screenshots: the installation is off\n"
                 "screenshots: picture a.png 800x500 in state: the installation is off\n"
                 "screenshots: box \"X\": text\n"
                 "screenshots: picture b.png 448x185 in state: Power\n"
                 "screenshots: picture b.png 448x185 in state: again\n");
    EXPECT_EQ(states, (std::map<std::string, std::vector<std::string>>{
                          {"a.png", {"the installation is off"}}, {"b.png", {"Power", "again"}}}));

    ScratchDir dir;
    testsupport::writeFile(dir.path() / "one.png", "same");
    testsupport::writeFile(dir.path() / "two.png", "same");
    testsupport::writeFile(dir.path() / "three.png", "other");
    testsupport::writeFile(dir.path() / "notes.txt", "same");
    const auto same = samePictures(dir.path());
    ASSERT_EQ(same.size(), 1u);
    // notes.txt is not a .png, so it is not counted. The directory's order is not fixed, so either
    // pairing is accepted.
    EXPECT_TRUE(same[0] == "one.png = two.png" || same[0] == "two.png = one.png") << same[0];
}

TEST(GuidePictures, NoTwoCommittedPicturesAreTheSame)
{
    // Also holds for the committed pictures, which are keyed by their bytes alone.
    EXPECT_EQ(samePictures(sourceDir() / "docs/images"), std::vector<std::string>{});
}

} // namespace
