// The libgphoto2 module's session with the simulator's PTP/IP camera (a
// D5000 with small photos), driven through the camera adapter as the photo
// capture window drives it: the camera object opened and closed around every
// operation. The camera serves one initiator at a time, as a real one does.
//
// One session serves every operation of a module object; it ends when the
// module object is closed or has been idle for idle_ms, and after any
// failure, so that the next operation starts afresh. The sessions are
// counted where the camera sees them: the simulator's new command channels.
#include "CameraAdapter.h"
#include "OnCameraThread.h"
#include "QtWait.h"
#include "SimProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace fs = std::filesystem;

namespace {

// One module object of the loaded module, with the first camera selected.
struct ModuleObject {
    RefObj record;
    uint32_t camera = 0;

    bool open()
    {
        InitRefObj(&record);
        return Command_Open(nullptr, &record, 0) && SelectSource(&record, 1, &camera) &&
               camera != 0;
    }
    std::string lastError() const { return record.operations->last_error(record.module); }
    ~ModuleObject()
    {
        if (record.module)
            Close_Module(&record);
    }
};

class GPhoto2SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *home = std::getenv("HOME");
        previousHome_ = home ? home : "";
        ::setenv("HOME", (work.path() / "home").string().c_str(), 1);
        testsupport::SimProcess::Config config;
        config.extraArgs = {"--ptpip-model", "D5000", "--ptpip-size", "2"};
        ASSERT_TRUE(sim.start(config)) << sim.lastError();
        photos = work.path() / "photos";
        fs::create_directories(photos);
        g_photopath = photos.string();
    }

    void TearDown() override
    {
        capturetest::onCameraThread([] { Unload_Module(); });
        ::setenv("HOME", previousHome_.c_str(), 1);
    }

    // The module in a model folder with its settings, loaded.
    void load(int timeoutMs, int idleMs)
    {
        const fs::path folder = work.path() / "cameras" / "d5000";
        fs::create_directories(folder);
        const fs::path file = folder / "panoryx-camera.so";
        if (!fs::exists(file))
            fs::copy_file(GPHOTO2_MODULE, file);
        testsupport::writeFile(folder / "gphoto2cam.cfg",
                               "port = ptpip:127.0.0.1:" + sim.portText("ptpip") +
                                   "\ntimeout_ms = " + std::to_string(timeoutMs) +
                                   "\nidle_ms = " + std::to_string(idleMs) + "\n");
        ASSERT_EQ(Load_Module(file.string()), 1);
    }

    // The camera's events of a code so far: 0 a session opened (refused
    // ones carry an error), -1 a session the camera dropped.
    size_t count(int64_t code) const
    {
        size_t n = 0;
        for (const testsupport::SimEvent &e : sim.events("ptpip"))
            n += e.code == code && e.error.empty() ? 1 : 0;
        return n;
    }
    size_t sessions() const { return count(0); }

    // One photo through the adapter: 1 when the camera took it and its file
    // was written.
    int shoot(ModuleObject &object)
    {
        g_startindex = next++;
        return capture(&object.record, object.camera) == 1 && !g_lastphotofile.empty() ? 1 : 0;
    }

    testsupport::ScratchDir work;
    testsupport::SimProcess sim;
    fs::path photos;
    int next = 0;

private:
    std::string previousHome_;
};

TEST_F(GPhoto2SessionTest, OneSessionServesTheWindowAndIsGoneWhenTheModuleObjectCloses)
{
    // The adapter is called where the console calls it.
    capturetest::onCameraThread([&] {
    #if defined(__SANITIZE_ADDRESS__)
        __lsan::ScopedDisabler thirdParty; // libgphoto2's own memory (docs/testing.md)
    #endif
        load(10000, 60000);
        {
            ModuleObject window;
            ASSERT_TRUE(window.open());
            // What a photo capture window does: lists, settings, focus, photos.
            uint32_t current = 0, count = 0;
            std::vector<std::string> texts;
            ASSERT_EQ(GetShutterSpeed(&window.record, window.camera, &current, &texts, &count), 1);
            ASSERT_GT(count, 2u);
            EXPECT_EQ(GetAperture(&window.record, window.camera, &current, &texts, &count), 1);
            EXPECT_EQ(SetShutterSpeed(&window.record, window.camera, 2), 1);
            // A setting made on the kept session is read back from it.
            ASSERT_EQ(GetShutterSpeed(&window.record, window.camera, &current, &texts, &count), 1);
            EXPECT_EQ(current, 1u);
            EXPECT_EQ(SetAFcPriority(&window.record, window.camera, 2), 1);
            EXPECT_EQ(SetAFsPriority(&window.record, window.camera, 2), 1);
            EXPECT_EQ(focus(&window.record, window.camera), 1);
            EXPECT_EQ(SetLockFocus(&window.record, window.camera, 1), 1);
            for (int photo = 0; photo < 3; ++photo)
                EXPECT_EQ(shoot(window), 1) << window.lastError();
            EXPECT_EQ(sessions(), 1u);

            // Another program does not reach the camera while the window holds it.
            ModuleObject other;
            EXPECT_FALSE(other.open() && shoot(other) == 1);
        }
        // The window's module object is closed: the camera is free again.
        ModuleObject later;
        ASSERT_TRUE(later.open());
        EXPECT_EQ(shoot(later), 1) << later.lastError();
        EXPECT_EQ(sessions(), 2u);
        for (const auto &e : sim.events("ptpip")) std::printf("EV %lld %s\n", (long long)e.code, e.fault.c_str());
    });
}

TEST_F(GPhoto2SessionTest, AnIdleSessionEndsAndTheNextOperationOpensAFreshOne)
{
    // The adapter is called where the console calls it.
    capturetest::onCameraThread([&] {
    #if defined(__SANITIZE_ADDRESS__)
        __lsan::ScopedDisabler thirdParty; // libgphoto2's own memory (docs/testing.md)
    #endif
        load(10000, 300);
        ModuleObject window;
        ASSERT_TRUE(window.open());
        ASSERT_EQ(shoot(window), 1) << window.lastError();
        // The session ends on its own: the camera hears CloseSession (0x1003).
        ASSERT_FALSE(sim.waitFor(
                            [](const std::vector<testsupport::SimEvent> &events) {
                                for (const testsupport::SimEvent &e : events)
                                    if (e.service == "ptpip" && e.code == 0x1003)
                                        return true;
                                return false;
                            },
                            20000)
                         .empty());
        {
            // Meanwhile another program may use the camera.
            ModuleObject other;
            ASSERT_TRUE(other.open());
            EXPECT_EQ(shoot(other), 1) << other.lastError();
        }
        EXPECT_EQ(shoot(window), 1) << window.lastError();
        EXPECT_EQ(sessions(), 3u);
    });
}

// A fault between or during the photos of one module object: the photo after
// the fault is taken or fails with its message, and the one after that
// always works in a fresh session, never the failed one.
TEST_F(GPhoto2SessionTest, AfterAFaultTheNextOperationStartsAFreshSession)
{
    // The adapter is called where the console calls it.
    capturetest::onCameraThread([&] {
    #if defined(__SANITIZE_ADDRESS__)
        __lsan::ScopedDisabler thirdParty; // libgphoto2's own memory (docs/testing.md)
    #endif
        struct Case {
            const char *what;
            std::vector<std::string> faults;
            bool dropsFirst; // the camera closes the session before the next photo
            int photoAfterFault;
            const char *message; // in the module's last error when that photo fails
            size_t sessions;     // opened by the camera for the three photos
        };
        const Case cases[] = {
            {"nothing goes wrong", {}, false, 1, "", 1},
            {"the camera drops the session between photos", {"ptpip:*:drop:1"}, true, 1, "", 2},
            {"the camera is switched off between photos",
             {"ptpip:*:drop:1", "ptpip:refuse"},
             true,
             0,
             "opening PTP/IP Camera",
             2},
            {"the camera answers the capture busy", {"ptpip:4110:answer=8217:1"}, false, 0, "capture",
             2},
            {"the capture never completes: the watchdog cuts the connection",
             {"ptpip:4110:answer=8193:1"},
             false,
             0,
             "its connection was cut",
             2},
            {"the connection drops in the middle of the download",
             {"ptpip:4105:close:1", "ptpip:4123:close:1"},
             false,
             0,
             "download",
             2},
        };
        load(3000, 60000);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            const size_t before = sessions();
            const size_t drops = count(-1);
            ModuleObject window;
            ASSERT_TRUE(window.open());
            ASSERT_EQ(shoot(window), 1) << window.lastError();
            ASSERT_TRUE(sim.setFaults(c.faults));
            if (c.dropsFirst) {
                ASSERT_TRUE(testsupport::waitUntil([&] { return count(-1) > drops; }, 20000));
            }
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(shoot(window), c.photoAfterFault);
            // Within one operation's time limit and the session's closing.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
            if (c.photoAfterFault == 0) {
                EXPECT_NE(window.lastError().find(c.message), std::string::npos) << window.lastError();
            }
            ASSERT_TRUE(sim.setFaults({}));
            EXPECT_EQ(shoot(window), 1) << window.lastError();
            EXPECT_EQ(sessions() - before, c.sessions);
        }
    });
}

} // namespace

// A camera that breaks off while a setting is read has not said it lacks the
// setting: the change fails (it is not "left as it is"), and the next one is
// made in a fresh session.
TEST_F(GPhoto2SessionTest, ASettingThatCannotBeReadFailsAndEndsTheSession)
{
    // The adapter is called where the console calls it.
    capturetest::onCameraThread([&] {
    #if defined(__SANITIZE_ADDRESS__)
        __lsan::ScopedDisabler thirdParty; // libgphoto2's own memory (docs/testing.md)
    #endif
        load(3000, 60000);
        ModuleObject window;
        ASSERT_TRUE(window.open());
        uint32_t current = 0, entries = 0;
        std::vector<std::string> texts;
        ASSERT_EQ(GetShutterSpeed(&window.record, window.camera, &current, &texts, &entries), 1);
        // The camera drops the connection when asked for the aperture's
        // description (GetDevicePropDesc), which libgphoto2 has not read yet.
        ASSERT_TRUE(sim.setFaults({"ptpip:4116:close:1"}));
        EXPECT_EQ(SetAperture(&window.record, window.camera, 2), 0);
        EXPECT_NE(window.lastError().find("reading the setting"), std::string::npos)
            << window.lastError();
        ASSERT_TRUE(sim.setFaults({}));
        EXPECT_EQ(SetAperture(&window.record, window.camera, 2), 1) << window.lastError();
        ASSERT_EQ(GetAperture(&window.record, window.camera, &current, &texts, &entries), 1);
        EXPECT_EQ(current, 1u);
        EXPECT_EQ(sessions(), 2u);
    });
}
