// Finding and loading a camera driver module: the messages of every way a
// module can be unusable, and that nothing stays loaded after a failure.
#include "CameraAdapter.h"
#include "OnCameraThread.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Holds the test modules that fail on purpose; the cases below load camtest_no_entry.so and
// camtest_old_version.so from it.
const fs::path kModules = CAMTEST_MODULE_DIR;

// Runs Load_Module and returns (result, what it wrote to standard output).
std::pair<int, std::string> loadCapturingOutput(const std::string &path)
{
    // Capture starts before Load_Module so its refusal message is caught, and it ends right after,
    // so later output goes to the console again.
    testing::internal::CaptureStdout();
    int result = Load_Module(path);
    return {result, testing::internal::GetCapturedStdout()};
}

TEST(ModuleLoading, UnusableModulesAreRefusedWithTheirMessage)
{
    capturetest::onCameraThread([&] {
        // The scratch folder is empty, so the path built from it names a module file that does not
        // exist.
        testsupport::ScratchDir dir;
        std::string missing = (dir.path() / "panoryx-camera.so").string();
        std::string noEntry = (kModules / "camtest_no_entry.so").string();
        std::string oldVersion = (kModules / "camtest_old_version.so").string();
        struct Case {
            std::string path;
            std::string message;
        } cases[] = {
            {missing, "\"" + missing + "\" cannot be opened.\n"},
            {noEntry, "PanoryxCameraModuleEntry cannot be found.\n"},
            {oldVersion, "\"" + oldVersion +
                             "\" is a camera module of interface version 99; this console needs "
                             "version 1.\n"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.path);
            auto [result, output] = loadCapturingOutput(c.path);
            EXPECT_EQ(result, 0);
            // rfind at position 0 only checks that the output starts with the message; Load_Module
            // may print more after it.
            EXPECT_EQ(output.rfind(c.message, 0), 0u) << output;
            // Each refused load must leave both the library handle and the entry point null, so no
            // case inherits a loaded module.
            EXPECT_EQ(g_hInstModule, nullptr);
            EXPECT_EQ(g_cameraEntry, nullptr);
        }
    });
}

TEST(ModuleLoading, WithoutALoadedModuleNothingOpens)
{
    capturetest::onCameraThread([&] {
        // Unloading first means no module from an earlier test can make the opens below succeed.
        Unload_Module();
        RefObj record;
        InitRefObj(&record);
        EXPECT_EQ(record.ownId, 0x8000u);
        EXPECT_EQ(Command_Open(nullptr, &record, 0), 0);
        uint32_t id = 7;
        EXPECT_EQ(SelectSource(&record, 1, &id), 0);
        // A failed SelectSource leaves its output alone: the 7 put in before is still there.
        EXPECT_EQ(id, 7u);
        // Whatever capture prints here is caught and thrown away; only its result of 0 is checked.
        testing::internal::CaptureStdout();
        EXPECT_EQ(capture(&record, 1), 0);
        testing::internal::GetCapturedStdout();
    });
}

TEST(ModuleLoading, SearchLooksBelowTheWorkingDirectoryPerModel)
{
    testsupport::ScratchDir dir;
    fs::path previous = fs::current_path();
    // Search_Module looks below the current directory, so the test moves into the empty scratch
    // folder and moves back at the end.
    fs::current_path(dir.path());
    std::string path = "untouched";
    EXPECT_EQ(Search_Module(path, "D800"), 0);
    EXPECT_EQ(path, "untouched");
    fs::create_directories(dir.path() / "cameras" / "d800");
    // A one-byte file is enough for a hit, since the search only finds the file and does not load
    // it.
    testsupport::writeFile(dir.path() / "cameras" / "d800" / "panoryx-camera.so", "x");
    EXPECT_EQ(Search_Module(path, "D800"), 1);
    EXPECT_EQ(fs::path(path), fs::current_path() / "cameras" / "d800" / "panoryx-camera.so");
    EXPECT_EQ(Search_Module(path, "D700"), 0);
    // The model name must match exactly: "d800" finds nothing, even though the folder is named
    // d800.
    EXPECT_EQ(Search_Module(path, "d800"), 0);
    fs::current_path(previous);
}

// The working directory's module wins over the installed one; the installed
// one serves every model the working directory has none for.
TEST(ModuleLoading, SearchFallsBackToTheInstalledFolder)
{
    testsupport::ScratchDir dir;
    const fs::path work = dir.path() / "work", installed = dir.path() / "usr" / "lib" / "panoryx";
    for (const fs::path &model : {work / "cameras" / "d800", installed / "cameras" / "d800",
                                  installed / "cameras" / "d700"}) {
        fs::create_directories(model);
        testsupport::writeFile(model / "panoryx-camera.so", "x");
    }
    // The folders are searched in this order, so the working one wins for D800 and the installed
    // one serves D700.
    const std::vector<std::string> folders = {work.string(), installed.string()};
    struct Case {
        const char *model;
        int found;
        fs::path path;
    } cases[] = {
        {"D800", 1, work / "cameras" / "d800" / "panoryx-camera.so"},
        {"D700", 1, installed / "cameras" / "d700" / "panoryx-camera.so"},
        {"D600", 0, "untouched"},
        {"NotAModel", 0, "untouched"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        std::string path = "untouched";
        EXPECT_EQ(searchModuleIn(path, c.model, folders), c.found);
        EXPECT_EQ(fs::path(path), c.path);
    }
    // A folder that cannot be found (empty) is skipped.
    std::string path;
    // The empty first entry is passed over and the installed folder still finds D700.
    EXPECT_EQ(searchModuleIn(path, "D700", {std::string(), installed.string()}), 1);
}

} // namespace
