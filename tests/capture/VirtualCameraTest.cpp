// The camera adapter driving the virtual DSLR module against a running
// simulator: exposure lists and their 1-based selection, the focus sequence,
// photo files that never overwrite, and the camera's faults.
#include "CameraAdapter.h"
#include "SimProcess.h"
#include "OnCameraThread.h"
#include "TestSupport.h"
#include "VirtualCameraInstall.h"

#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::SimEvent;

namespace {

// Each test opens the module through open(), which moves the process into the scratch directory.
// SetUp records the directory it started in, and TearDown closes and unloads the module before
// moving back to it, so the next test's search for a module starts from its own directory.
class VirtualCameraTest : public ::testing::Test {
protected:
    void SetUp() override { previous_ = fs::current_path(); }

    // Starts the simulator with these rules and opens the module of model
    // D800 (or D5000 at its small size, for speed) the way the capture
    // window does.
    // settings: further lines of virtualcam.cfg.
    void open(const std::vector<std::string> &rules = {}, bool fullSize = false,
              const std::string &settings = {})
    {
        // Fail rules are given when the simulator starts, so they apply from the first request.
        // setFaults changes them later.
        testsupport::SimProcess::Config config;
        config.failRules = rules;
        ASSERT_TRUE(sim_.start(config)) << sim_.lastError();
        // The folder name matches the model searched for below. Without fullSize the D5000 gets
        // "size = 2" ahead of the caller's settings, so its photos are the small ones.
        capturetest::installVirtualCamera(work_.path(), fullSize ? "d800" : "d5000",
                                          sim_.port("camera"),
                                          (fullSize ? "" : "size = 2\n") + settings);
        // The module was just installed under work_.path()/cameras, and the search runs with that
        // directory as the current one.
        fs::current_path(work_.path());
        std::string path;
        ASSERT_EQ(Search_Module(path, fullSize ? "D800" : "D5000"), 1);
        ASSERT_EQ(Load_Module(path), 1);
        // record_ lives until TearDown, which closes the module with it before resetting it.
        record_ = std::make_unique<RefObj>();
        InitRefObj(record_.get());
        // Open, capabilities (8 expected), SetProc, then SelectSource, which puts the first
        // camera's id into camera_; every later call passes that id.
        ASSERT_EQ(Command_Open(nullptr, record_.get(), 0), 1);
        uint32_t count = 0;
        ASSERT_EQ(EnumCapabilities(record_.get(), &count), 1);
        EXPECT_EQ(count, 8u);
        ASSERT_EQ(SetProc(record_.get()), 1);
        ASSERT_EQ(SelectSource(record_.get(), 1, &camera_), 1);
        photos_ = work_.path() / "photos";
        fs::create_directories(photos_);
        // Photos are written to the directory named by g_photopath.
        g_photopath = photos_.string();
    }

    void TearDown() override
    {
        // The module is closed and unloaded on the camera module thread, as the tests call it.
        // Close_Module runs only if open() got as far as making the record, but Unload_Module
        // always runs.
        capturetest::onCameraThread([&] {
            if (record_)
                Close_Module(record_.get());
            record_.reset();
            Unload_Module();
        });
        fs::current_path(previous_);
    }

    std::vector<SimEvent> cameraEvents(int64_t code) const
    {
        return testsupport::withCode(sim_.events("camera"), code);
    }

    testsupport::SimProcess sim_;
    testsupport::ScratchDir work_;
    fs::path previous_;
    fs::path photos_;
    std::unique_ptr<RefObj> record_;
    // Stays 0 until SelectSource fills it in.
    uint32_t camera_ = 0;
};

using ListReader = int (*)(RefObj *, uint32_t, uint32_t *, std::vector<std::string> *, uint32_t *);
using ListSetter = int (*)(RefObj *, uint32_t, uint32_t);

TEST_F(VirtualCameraTest, ExposureListsSelectOneBasedAndIgnoreEntriesOutside)
{
    capturetest::onCameraThread([&] {
        // The outer call has already put the body on the camera module thread, so this inner call
        // runs it at once instead of posting it to the thread that is waiting for it.
        capturetest::onCameraThread([&] {
            open();
            EXPECT_EQ(camera_, 1u);
            // list is the list number the simulator reports in a selection event; current is the
            // 0-based index the reader returns; currentText is the entry at that index.
            struct Case {
                const char *name;
                ListReader read;
                ListSetter set;
                uint32_t list, count, current;
                const char *currentText;
            } cases[] = {
                {"shutter", GetShutterSpeed, SetShutterSpeed, 1, 52, 30, "1/30"},
                {"aperture", GetAperture, SetAperture, 2, 19, 9, "f/8"},
            };
            for (const Case &c : cases) {
                SCOPED_TRACE(c.name);
                uint32_t current = 0, count = 0;
                std::vector<std::string> texts;
                ASSERT_EQ(c.read(record_.get(), camera_, &current, &texts, &count), 1);
                ASSERT_EQ(count, c.count);
                ASSERT_EQ(texts.size(), c.count);
                EXPECT_EQ(current, c.current);
                EXPECT_EQ(texts[current], c.currentText);
                // Code 3 is the simulator's selection event. The count is taken here so the calls
                // below can be checked against it.
                size_t selects = cameraEvents(3).size();
                // Outside 1..count: nothing changes, and the result is still 1.
                for (uint32_t n : {0u, c.count + 1}) {
                    // With 0 or count + 1 (0 or 53 for the shutter), the setter still returns 1,
                    // sends nothing and leaves the current index as it was.
                    EXPECT_EQ(c.set(record_.get(), camera_, n), 1) << n;
                    ASSERT_EQ(c.read(record_.get(), camera_, &current, &texts, &count), 1);
                    EXPECT_EQ(current, c.current) << n;
                }
                EXPECT_EQ(cameraEvents(3).size(), selects);
                // The ends of the list.
                for (uint32_t n : {c.count, 1u}) {
                    // The setter is 1-based and the reader 0-based. For the shutter, setting 52
                    // reads back 51 and setting 1 reads back 0.
                    EXPECT_EQ(c.set(record_.get(), camera_, n), 1) << n;
                    ASSERT_EQ(c.read(record_.get(), camera_, &current, &texts, &count), 1);
                    EXPECT_EQ(current, n - 1) << n;
                }
                auto selected = cameraEvents(3);
                ASSERT_EQ(selected.size(), selects + 2);
                // The last selection was entry 1, sent to the camera as index 0 with that entry's
                // text.
                EXPECT_EQ(selected.back().number(0), c.list);
                EXPECT_EQ(selected.back().number(1), 0);
                EXPECT_EQ(selected.back().text(2), texts[0]);
            }
        });
    });
}

TEST_F(VirtualCameraTest, FocusSequenceReachesTheCamera)
{
    capturetest::onCameraThread([&] {
        open();
        // What the capture window does before its focus photo.
        EXPECT_EQ(SetAFcPriority(record_.get(), camera_, 2), 1);
        EXPECT_EQ(SetAFsPriority(record_.get(), camera_, 2), 1);
        EXPECT_EQ(SetAFsPriority(record_.get(), camera_, 3), 1); // no third entry
        EXPECT_EQ(focus(record_.get(), camera_), 1);
        EXPECT_EQ(SetLockFocus(record_.get(), camera_, 1), 1);
        EXPECT_EQ(SetFocusMode(record_.get(), camera_, 0), 1);
        std::vector<std::pair<int64_t, std::vector<double>>> expected = {
            {3, {4, 1}}, {3, {3, 1}}, {6, {}}, {5, {1}}, {4, {0}}};
        std::vector<SimEvent> events;
        // Events with codes below 3 are skipped, and the rest must match the expected list in
        // order.
        for (const SimEvent &e : sim_.events("camera"))
            if (e.code >= 3)
                events.push_back(e);
        ASSERT_EQ(events.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(events[i].code, expected[i].first) << i;
            for (size_t k = 0; k < expected[i].second.size(); ++k)
                EXPECT_EQ(events[i].number(k), expected[i].second[k]) << i << " " << k;
        }
    });
}

TEST_F(VirtualCameraTest, CaptureWritesAFullSizePhotoAndNeverOverwrites)
{
    capturetest::onCameraThread([&] {
        open({}, true);
        ASSERT_EQ(focus(record_.get(), camera_), 1);
        // The file number comes from g_startindex, zero-padded to eight digits: 3 gives
        // 00000003.jpg.
        g_startindex = 3;
        ASSERT_EQ(capture(record_.get(), camera_), 1);
        fs::path first = photos_ / "00000003.jpg";
        EXPECT_EQ(fs::path(g_lastphotofile), first);
        std::string firstBytes = testsupport::readFile(first);
        ASSERT_FALSE(firstBytes.empty());

        // The same number again: the next free one, the first file untouched.
        ASSERT_EQ(capture(record_.get(), camera_), 1);
        EXPECT_EQ(fs::path(g_lastphotofile), photos_ / "00000004.jpg");
        EXPECT_EQ(testsupport::readFile(first), firstBytes);
        // Only the low 16 bits of the number name the file.
        g_startindex = 0x10000 + 3;
        ASSERT_EQ(capture(record_.get(), camera_), 1);
        EXPECT_EQ(fs::path(g_lastphotofile), photos_ / "00000005.jpg");

        // A real-size photo of the simulated wall, with the screen where the
        // simulator says it is.
        QImageReader::setAllocationLimit(512);
        QImage photo(QString::fromStdString(first.string()));
        ASSERT_EQ(photo.size(), QSize(7360, 4912));
        // Code 7 is a capture: there is one event per photo taken, and the first one describes
        // 00000003.jpg.
        auto shots = cameraEvents(7);
        ASSERT_EQ(shots.size(), 3u);
        const SimEvent &shot = shots.front();
        EXPECT_EQ(shot.number(0), 7360);
        EXPECT_EQ(shot.number(1), 4912);
        EXPECT_EQ(shot.text(2), "1/30");
        EXPECT_EQ(shot.text(3), "f/8");
        // Numbers 4 to 11 are the four screen corners as x, y pairs; their mean is a point inside
        // the screen.
        double cx = 0, cy = 0;
        for (int k = 0; k < 4; ++k) {
            cx += shot.number(4 + 2 * k) / 4;
            cy += shot.number(5 + 2 * k) / 4;
        }
        // The lit screen must be at least 40 grey levels brighter there than near the photo's
        // top-left corner, outside the screen.
        EXPECT_GT(qGray(photo.pixel(int(cx), int(cy))), qGray(photo.pixel(20, 20)) + 40);
    });
}

TEST_F(VirtualCameraTest, CameraFaultsReachTheCaller)
{
    capturetest::onCameraThread([&] {
        struct Case {
            const char *rule;
            int focusResult, captureResult;
            bool photo;
            const char *message;
        } cases[] = {
            {"camera:7:answer=1", 1, 0, false, "Capture failed"},
            {"camera:7:answer=2", 1, 1, false, "no image arrived"},
            {"camera:6:answer=1", 0, 1, true, "Autofocus failed"},
            {"camera:7:close", 1, 0, false, "Capture failed"},
        };
        open();
        for (const Case &c : cases) {
            SCOPED_TRACE(c.rule);
            ASSERT_TRUE(sim_.setFaults({c.rule}));
            // Each case starts at number 3, and the file is removed at the end of the case, so the
            // next case again checks 00000003.jpg rather than the next free number.
            g_startindex = 3;
            testing::internal::CaptureStdout();
            EXPECT_EQ(focus(record_.get(), camera_), c.focusResult);
            EXPECT_EQ(capture(record_.get(), camera_), c.captureResult);
            std::string output = testing::internal::GetCapturedStdout();
            EXPECT_NE(output.find(c.message), std::string::npos) << output;
            EXPECT_EQ(fs::exists(photos_ / "00000003.jpg"), c.photo);
            // g_lastphotofile is empty whenever no photo was written.
            EXPECT_EQ(g_lastphotofile.empty(), !c.photo);
            fs::remove(photos_ / "00000003.jpg");
        }
    });
}

// The resident memory of this process, in bytes.
long residentBytes()
{
    long pages = 0, resident = 0;
    // The second field of statm is the resident size in pages. If the file can't be read or
    // parsed, the result is 0.
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

// A camera that announces the largest photo it may and then sends nothing
// costs the memory of what arrived, not of what it announced, while the
// module waits for the bytes.
TEST_F(VirtualCameraTest, AnAnnouncedPhotoTakesMemoryOnlyAsItsBytesArrive)
{
    capturetest::onCameraThread([&] {
        // The camera announces 536870912 bytes (512 MiB) and sends none of them. A 1500 ms timeout
        // makes the capture give up quickly.
        open({"camera:7:answer=0,1,536870912"}, false, "timeout_ms = 1500\n");
        const long before = residentBytes();
        std::atomic<bool> waiting{true};
        std::atomic<long> peak{before};
        // The sampler reads the resident size every 10 ms for as long as the capture waits,
        // keeping the largest value seen. Only this thread writes peak.
        std::thread sampler([&] {
            while (waiting) {
                peak = std::max(peak.load(), residentBytes());
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        testing::internal::CaptureStdout();
        EXPECT_EQ(capture(record_.get(), camera_), 0);
        testing::internal::GetCapturedStdout();
        waiting = false;
        sampler.join();
        // The bound is 64 MiB, an eighth of what was announced.
        EXPECT_LT(peak - before, 64L << 20) << "the announced size was reserved";
        EXPECT_TRUE(fs::is_empty(photos_)) << "no photo arrived";
    });
}

TEST_F(VirtualCameraTest, WithoutACameraTheOperationsFailCleanly)
{
    capturetest::onCameraThread([&] {
        // Both rules leave the module without a camera. SelectSource still returns 1 but leaves id
        // at 77, and every later call fails with the same message.
        for (const char *rule : {"camera:refuse", "camera:1:answer=0,0"}) {
            SCOPED_TRACE(rule);
            open({rule});
            uint32_t id = 77;
            EXPECT_EQ(SelectSource(record_.get(), 1, &id), 1);
            EXPECT_EQ(id, 77u);
            uint32_t current = 5, count = 5;
            std::vector<std::string> texts;
            testing::internal::CaptureStdout();
            EXPECT_EQ(GetShutterSpeed(record_.get(), camera_, &current, &texts, &count), 0);
            EXPECT_EQ(capture(record_.get(), camera_), 0);
            std::string output = testing::internal::GetCapturedStdout();
            EXPECT_NE(output.find("Source object can't be opened.\n"), std::string::npos) << output;
            EXPECT_EQ(count, 5u);
            // Closes and unloads by hand so the next rule can open afresh. sim_.stop() lets open()
            // start the simulator again. The fixture's own TearDown runs once more after the test,
            // finds no record and only unloads.
            TearDown();
            sim_.stop();
        }
    });
}

} // namespace

namespace {

TEST(VirtualCameraSettings, BadSettingsKeepTheModuleClosed)
{
    // This test has no fixture. Each case gets its own scratch directory and loads the module by
    // its path, so the working directory is never changed.
    capturetest::onCameraThread([&] {
        struct Case {
            const char *settings;
            const char *message;
        } cases[] = {
            {"size = 5\n", "bad setting 'size = 5'"},
            {"port = 0\n", "bad setting 'port = 0'"},
            {"colour = red\n", "bad setting 'colour = red'"},
            {"model = D9\n", "'D9' is not a supported camera model"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.settings);
            testsupport::ScratchDir work;
            capturetest::installVirtualCamera(work.path(), "d800", 1);
            // The file installVirtualCamera wrote, with port 1, is replaced by the single bad
            // line, so that line is the module's whole configuration.
            testsupport::writeFile(work.path() / "cameras" / "d800" / "virtualcam.cfg", c.settings);
            std::string path = (work.path() / "cameras" / "d800" / "panoryx-camera.so").string();
            ASSERT_EQ(Load_Module(path), 1);
            RefObj record;
            InitRefObj(&record);
            testing::internal::CaptureStdout();
            // Opening fails with 0 and prints the setting that was rejected.
            EXPECT_EQ(Command_Open(nullptr, &record, 0), 0);
            std::string output = testing::internal::GetCapturedStdout();
            EXPECT_NE(output.find(c.message), std::string::npos) << output;
            // The module is unloaded in each case before the next directory's copy is loaded.
            Unload_Module();
        }
    });
}

} // namespace
