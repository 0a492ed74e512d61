// What the adapter promises whatever the module: driver questions reach the
// operator through the dialog service, file names follow the photo's type,
// settings a camera lacks are no error, and the libgphoto2 module without a
// camera fails cleanly.
#include "CameraAdapter.h"
#include "ScriptedDialogService.h"
#include "OnCameraThread.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// libgphoto2's USB port driver and libusb keep memory they never free, and
// once the module is unloaded the leak report cannot name them: the leak
// check leaves out what is allocated while the libgphoto2 module is in use
// (the address checks stay on).
using ThirdPartyAllocations = __lsan::ScopedDisabler;
#else
struct ThirdPartyAllocations {};
#endif

class ModuleInstall {
public:
    // Installs the module file as the D800's module in a scratch working
    // directory and opens it the way the capture window does.
    explicit ModuleInstall(const fs::path &module, const std::string &settingsName = {},
                           const std::string &settings = {})
    {
        fs::path folder = dir_.path() / "cameras" / "d800";
        fs::create_directories(folder);
        fs::copy_file(module, folder / "panoryx-camera.so");
        if (!settingsName.empty())
            testsupport::writeFile(folder / settingsName, settings);
        previous_ = fs::current_path();
        fs::current_path(dir_.path());
        std::string path;
        loaded_ = Search_Module(path, "D800") && Load_Module(path);
        InitRefObj(&record_);
    }
    ~ModuleInstall()
    {
        Close_Module(&record_);
        Unload_Module();
        fs::current_path(previous_);
    }
    bool loaded() const { return loaded_; }
    bool open()
    {
        return Command_Open(nullptr, &record_, 0) && SetProc(&record_) &&
               SelectSource(&record_, 1, &camera_);
    }
    RefObj *record() { return &record_; }
    uint32_t camera() const { return camera_; }
    const fs::path &dir() const { return dir_.path(); }

private:
    testsupport::ScratchDir dir_;
    fs::path previous_;
    RefObj record_;
    uint32_t camera_ = 0;
    bool loaded_ = false;
};

const fs::path kScripted = fs::path(CAMTEST_MODULE_DIR) / "camtest_scripted.so";

TEST(AdapterContract, DriverQuestionsGoThroughTheDialogService)
{
    capturetest::onCameraThread([&] {
        ScriptedDialogService dialogs;
        ModuleInstall install(kScripted);
        ASSERT_TRUE(install.loaded());
        ASSERT_TRUE(install.open());
        ASSERT_EQ(install.camera(), 42u);
        testing::internal::CaptureStdout();
        dialogs.answer(DialogResult::No);
        EXPECT_EQ(focus(install.record(), install.camera()), 0);
        dialogs.answer(DialogResult::Yes);
        EXPECT_EQ(focus(install.record(), install.camera()), 1);
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_NE(output.find("the lens cap is on"), std::string::npos) << output;
        auto boxes = dialogs.dialogs();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0].caption, "Camera");
        EXPECT_EQ(boxes[0].text, "Is the lens cap off?");
        EXPECT_EQ(boxes[0].buttons, DialogButtons::YesNo);
    });
}

TEST(AdapterContract, MissingSettingsAreLeftAloneWithoutError)
{
    capturetest::onCameraThread([&] {
        ModuleInstall install(kScripted);
        ASSERT_TRUE(install.open());
        testing::internal::CaptureStdout();
        // No focus modes, no lock, no AF priorities, no apertures.
        EXPECT_EQ(SetFocusMode(install.record(), install.camera(), 0), 1);
        EXPECT_EQ(SetLockFocus(install.record(), install.camera(), 1), 1);
        EXPECT_EQ(SetAFsPriority(install.record(), install.camera(), 2), 1);
        // A list the camera cannot read is a failure the window reports.
        uint32_t current = 0, count = 0;
        std::vector<std::string> texts;
        EXPECT_EQ(GetAperture(install.record(), install.camera(), &current, &texts, &count), 0);
        EXPECT_EQ(GetShutterSpeed(install.record(), install.camera(), &current, &texts, &count), 1);
        EXPECT_EQ(texts, std::vector<std::string>{"1/60"});
        // Another camera id: the camera cannot be opened.
        EXPECT_EQ(SetShutterSpeed(install.record(), 7, 1), 0);
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_NE(output.find("Source object can't be opened.\n"), std::string::npos);
    });
}

TEST(AdapterContract, PhotoFilesAreNamedByTheirType)
{
    capturetest::onCameraThread([&] {
        struct Case {
            unsigned fileType;
            const char *name;
        } cases[] = {{1, "00000007.jpg"},
                     {2, "00000007.tif"},
                     {4, "00000007.nef"},
                     {0x101, "00000007.ndf"},
                     {9, "00000007.dat"}};
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            ModuleInstall install(kScripted, "scripted.cfg", std::to_string(c.fileType) + "\n");
            ASSERT_TRUE(install.open());
            g_photopath = install.dir().string();
            g_startindex = 7;
            testing::internal::CaptureStdout();
            EXPECT_EQ(capture(install.record(), install.camera()), 1);
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(fs::path(g_lastphotofile), install.dir() / c.name);
            EXPECT_EQ(testsupport::readFile(install.dir() / c.name), "PXC");
        }
    });
}

// A photo that a full disk takes no byte of: reported as not written, and
// the empty file its name was taken with is gone again.
TEST(AdapterContract, PhotoOnAFullDiskLeavesNoFile)
{
    capturetest::onCameraThread([&] {
        ModuleInstall install(kScripted);
        ASSERT_TRUE(install.open());
        const fs::path folder = install.dir() / "disk";
        fs::create_directory(folder);
        testsupport::SmallDisk disk(folder, "64k");
        if (!disk.unavailable().empty())
            GTEST_SKIP() << disk.unavailable();
        disk.fill();
        g_photopath = folder.string();
        g_startindex = 1;
        testing::internal::CaptureStdout();
        EXPECT_EQ(capture(install.record(), install.camera()), 1);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(g_lastphotofile.empty());
        EXPECT_NE(g_photowriteerror.find("00000001.jpg (No space left on device)"), std::string::npos)
            << g_photowriteerror;
        EXPECT_FALSE(fs::exists(folder / "00000001.jpg"));
        disk.makeRoom();
        EXPECT_EQ(capture(install.record(), install.camera()), 1);
        EXPECT_EQ(fs::path(g_lastphotofile), folder / "00000001.jpg");
    });
}

TEST(AdapterContract, PhotoFolderThatCannotBeWrittenLeavesNoFile)
{
    capturetest::onCameraThread([&] {
        ModuleInstall install(kScripted);
        ASSERT_TRUE(install.open());
        g_photopath = (install.dir() / "missing-folder").string();
        g_startindex = 1;
        testing::internal::CaptureStdout();
        // The camera worked; the missing photo is the window's to report.
        EXPECT_EQ(capture(install.record(), install.camera()), 1);
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(g_lastphotofile.empty());
        EXPECT_NE(output.find("cannot be written"), std::string::npos) << output;
        // Said as a write failure, naming the file and the reason.
        EXPECT_NE(g_photowriteerror.find("missing-folder/00000001.jpg (No such file or directory)"),
                  std::string::npos)
            << g_photowriteerror;
        // The next capture that writes its photo clears it.
        g_photopath = install.dir().string();
        EXPECT_EQ(capture(install.record(), install.camera()), 1);
        EXPECT_FALSE(g_lastphotofile.empty());
        EXPECT_TRUE(g_photowriteerror.empty());
    });
}

#ifdef GPHOTO2_MODULE
TEST(GPhoto2Module, WithoutACameraEveryOperationFailsCleanly)
{
    capturetest::onCameraThread([&] {
        [[maybe_unused]] ThirdPartyAllocations thirdParty;
        ModuleInstall install(GPHOTO2_MODULE);
        ASSERT_TRUE(install.loaded());
        uint32_t id = 0;
        ASSERT_EQ(Command_Open(nullptr, install.record(), 0), 1);
        testing::internal::CaptureStdout();
        ASSERT_EQ(SelectSource(install.record(), 1, &id), 1);
        if (id != 0) {
            testing::internal::GetCapturedStdout();
            GTEST_SKIP() << "a camera is attached to this machine";
        }
        uint32_t current = 0, count = 0;
        std::vector<std::string> texts;
        EXPECT_EQ(GetShutterSpeed(install.record(), id, &current, &texts, &count), 0);
        EXPECT_EQ(GetAperture(install.record(), id, &current, &texts, &count), 0);
        EXPECT_EQ(focus(install.record(), id), 0);
        EXPECT_EQ(capture(install.record(), id), 0);
        EXPECT_EQ(SetFocusMode(install.record(), id, 0), 0);
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_NE(output.find("No camera is attached.\n"), std::string::npos) << output;
        EXPECT_NE(output.find("Source object can't be opened.\n"), std::string::npos) << output;
    });
}

TEST(GPhoto2Module, BadSettingsKeepTheModuleClosed)
{
    capturetest::onCameraThread([&] {
        [[maybe_unused]] ThirdPartyAllocations thirdParty;
        ModuleInstall install(GPHOTO2_MODULE, "gphoto2cam.cfg", "timeout_ms = soon\n");
        ASSERT_TRUE(install.loaded());
        testing::internal::CaptureStdout();
        EXPECT_EQ(Command_Open(nullptr, install.record(), 0), 0);
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_NE(output.find("bad setting 'timeout_ms = soon'"), std::string::npos) << output;
    });
}
#endif

} // namespace
