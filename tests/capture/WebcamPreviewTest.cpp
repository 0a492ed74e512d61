// The webcam preview against the simulator's webcam server and renderer:
// frames shown and removed, a refusal keeps the picture, 67 only from
// "Auto-Calibrate", and the two error boxes.
#include "Heartbeat.h"
#include "LoopbackPeer.h"
#include "QtWait.h"
#include "ScriptedDialogService.h"
#include "SimProcess.h"
#include "SpokenNames.h"
#include "TestSupport.h"
#include "WebcamPreviewWindow.h"

#include <BusyState.h>
#include <DeviceThread.h>
#include <Exchange.h>

#include <crutil/crutil.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using Tessary::WebcamPreviewWindow;

namespace {

// The exact text of the box shown when the webcam server cannot be reached;
// LostWebcamServerEndsThePreview looks it up word for word among the scripted dialogs, so a change
// to the window's message has to be made here too.
const char *const kNoWebcamServer =
    "Error. No connection to WebcamServer on Pixelprocessor. Check Settings and Network "
    "Connection to Pixelprocessor!!! Make sure that Pixelprocessing Software ist started on "
    "Pixelprocessor!";
// The matching text for the renderer's calibration helper, expected only after Auto-Calibrate is
// clicked while the renderer refuses connections.
const char *const kNoCalibHelper =
    "Error. No connection to Calview Process on Pixelprocessor. Check Settings and Network "
    "Connection to Pixelprocessor!!! Make sure that Pixelprocessing Software ist started on "
    "Pixelprocessor!";

using testsupport::waitUntil;

// Each test runs with a fresh scratch folder as the working directory, so any frame file the
// preview writes by a relative path lands there and is caught. The fixture also owns the
// simulator, the dialog service the tests read boxes back from, and the busy state handed to every
// window.
class WebcamPreviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved before switching so TearDown can return to it once the scratch folder's checks are
        // done.
        previous_ = fs::current_path();
        fs::current_path(work_.path());
        // No connection of the preview may wait on the GUI thread.
        DeviceThread::installGuiThreadCheck(true);
    }
    void TearDown() override
    {
        // The check stays for the connections only while a test runs.
        DeviceThread::installGuiThreadCheck(false);
        // Clears any thread check left on the network layer during the test, so it cannot fire in
        // a later test.
        crNetSetThreadCheck(nullptr);
        fs::current_path(previous_);
    }

    // Starts the simulator with fault rules such as "webcam:refuse". The ASSERT only returns from
    // this helper, so a test whose simulator fails to start reports the error but still runs on.
    void startSim(const std::vector<std::string> &rules = {})
    {
        testsupport::SimProcess::Config config;
        config.failRules = rules;
        ASSERT_TRUE(sim_.start(config)) << sim_.lastError();
    }

    // Connects to the simulator's webcam and renderer ports on the loopback address and shows the
    // window; the tests use isVisible to learn when the preview has ended.
    std::unique_ptr<WebcamPreviewWindow> openPreview()
    {
        auto window = std::make_unique<WebcamPreviewWindow>(busy_, "127.0.0.1",
                                                            sim_.port("webcam"),
                                                            sim_.port("renderer"));
        window->show();
        return window;
    }

    // Counts renderer events with code 67, which these tests expect only after an Auto-Calibrate
    // click.
    size_t quickCalibrations() const
    {
        return testsupport::withCode(sim_.events("renderer"), 67).size();
    }

    testsupport::SimProcess sim_;
    testsupport::ScratchDir work_;
    fs::path previous_;
    ScriptedDialogService dialogs_;
    BusyState busy_;
};

// Samples every 8th pixel of the label's rendered image in both directions and counts those
// brighter than grey level 40. For example, a 320 x 240 label gives 40 x 30 = 1200 samples, and
// more than 50 must be lit, which a dark or empty label does not reach.
bool showsAPicture(QLabel *box)
{
    QImage shot = box->grab().toImage();
    int lit = 0;
    for (int y = 0; y < shot.height(); y += 8)
        for (int x = 0; x < shot.width(); x += 8)
            lit += qGray(shot.pixel(x, y)) > 40 ? 1 : 0;
    return lit > 50;
}

// Five frames mean several fetch, show and delete rounds have passed, so files left by any round
// would pile up in the folders checked below.
TEST_F(WebcamPreviewTest, ShowsFramesAndRemovesEachOnceShown)
{
    startSim();
    auto window = openPreview();
    EXPECT_EQ(window->windowTitle(), "Smart Panoryx WebCAM Preview");
    ASSERT_TRUE(waitUntil([&] { return window->framesShown() >= 5; }));
    EXPECT_EQ(window->textBox1->text(), "Showing Preview Image...");
    EXPECT_TRUE(showsAPicture(window->pictureBox1));
    EXPECT_TRUE(dialogs_.dialogs().empty());
    // Nothing piles up, neither in the frame folder nor in the working folder.
    EXPECT_TRUE(QDir(window->frameFolder()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(fs::is_empty(work_.path()));
    // Read before reset, because the folder must be checked after the window that owns it is
    // destroyed.
    QString frames = window->frameFolder();
    window.reset();
    EXPECT_FALSE(QDir(frames).exists());
}

TEST_F(WebcamPreviewTest, ThePictureAndTheTextsHaveSpokenNames)
{
    startSim();
    auto window = openPreview();
    // Names are checked right after showing and again after the first frame, since showing a frame
    // changes the picture and the text.
    for (const char *state : {"starting", "showing frames"}) {
        if (std::string(state) == "showing frames") {
            ASSERT_TRUE(waitUntil([&] { return window->framesShown() >= 1; }));
        }
        const QStringList unnamed = testsupport::unnamedControls(window.get());
        EXPECT_TRUE(unnamed.isEmpty())
            << state << ": " << unnamed.join(QStringLiteral(", ")).toStdString();
    }
}

TEST_F(WebcamPreviewTest, NoFrameThisTimeKeepsThePicture)
{
    startSim();
    auto window = openPreview();
    ASSERT_TRUE(waitUntil([&] { return window->framesShown() >= 1; }));
    // From here on the webcam server gives answer 1, with no frame, to every request on connection
    // 0.
    ASSERT_TRUE(sim_.setFaults({"webcam:0:answer=1"}));
    int shown = window->framesShown();
    // The cache key identifies the pixmap; an equal key later means the label was never given a
    // new one.
    qint64 picture = window->pictureBox1->pixmap().cacheKey();
    size_t asked = sim_.events("webcam").size();
    // Four more requests show the preview kept asking after the refusals instead of stopping at
    // the first.
    ASSERT_TRUE(waitUntil([&] { return sim_.events("webcam").size() >= asked + 4; }));
    EXPECT_EQ(window->framesShown(), shown);
    EXPECT_EQ(window->pictureBox1->pixmap().cacheKey(), picture);
    EXPECT_EQ(window->textBox1->text(), "Showing Preview Image...");
    EXPECT_TRUE(window->isVisible());
}

// The first window is closed with Cancel in its own scope and the second with Auto-Calibrate.
// Afterwards the renderer must have logged exactly one event, with code 67.
TEST_F(WebcamPreviewTest, OnlyAutoCalibrateStartsTheCalibration)
{
    startSim();
    {
        auto window = openPreview();
        ASSERT_TRUE(waitUntil([&] { return window->framesShown() >= 1; }));
        QTest::mouseClick(window->buttonCancel, Qt::LeftButton);
        EXPECT_EQ(window->result(), QDialog::Rejected);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(window->textBox1->text(), "Disconnected!");
    }
    auto window = openPreview();
    ASSERT_TRUE(waitUntil([&] { return window->framesShown() >= 1; }));
    QTest::mouseClick(window->buttonAutoCalibrate, Qt::LeftButton);
    // The text changes at once on the click, while the window hides only later, hence the wait
    // that follows.
    EXPECT_EQ(window->textBox1->text(), "Disconnected!");
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    EXPECT_EQ(window->result(), QDialog::Accepted);
    EXPECT_FALSE(busy_.busy());
    // Polls until a 67 appears, because the renderer may log it only after the window has closed.
    auto started = sim_.waitFor([](const std::vector<testsupport::SimEvent> &events) {
        return !testsupport::withCode(events, 67).empty();
    });
    ASSERT_FALSE(started.empty());
    // The one 67 came from Auto-Calibrate: Cancel sent nothing.
    EXPECT_EQ(quickCalibrations(), 1u);
    auto renderer = sim_.events("renderer");
    ASSERT_EQ(renderer.size(), 1u);
    EXPECT_EQ(renderer[0].code, 67);
    EXPECT_TRUE(dialogs_.dialogs().empty());
}

// With "webcam:refuse" the connection fails during construction and the box is shown. With
// "webcam:0:close" the server drops an open connection, and the preview ends with "No
// Connection!!!" but no box.
TEST_F(WebcamPreviewTest, LostWebcamServerEndsThePreview)
{
    struct Case {
        const char *rule;
        bool box; // refused at once: the box during construction
    } cases[] = {{"webcam:refuse", true}, {"webcam:0:close", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        // Cleared each round so the second case's box check does not see a box from the first
        // case.
        dialogs_.clear();
        startSim({c.rule});
        auto window = openPreview();
        ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
        EXPECT_EQ(window->result(), QDialog::Rejected);
        EXPECT_EQ(window->textBox1->text(), "No Connection!!!");
        EXPECT_EQ(dialogs_.contains(kNoWebcamServer), c.box);
        EXPECT_EQ(window->framesShown(), 0);
        // Stopped each round so the next startSim runs the next rule on a fresh simulator.
        sim_.stop();
    }
}

// The preview runs normally until the click; only the renderer connection fails, which shows its
// box, closes the window and sends no 67.
TEST_F(WebcamPreviewTest, NoRendererShowsItsBoxAndCloses)
{
    startSim({"renderer:refuse"});
    auto window = openPreview();
    ASSERT_TRUE(waitUntil([&] { return window->framesShown() >= 1; }));
    QTest::mouseClick(window->buttonAutoCalibrate, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    EXPECT_TRUE(dialogs_.contains(kNoCalibHelper));
    EXPECT_EQ(quickCalibrations(), 0u);
}

TEST_F(WebcamPreviewTest, DraggingTheWindowLeavesItInPlace)
{
    startSim();
    auto window = openPreview();
    // Waits for exposure, since moving the window before it is mapped would test nothing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    std::string why;
    EXPECT_TRUE(testsupport::movesAreUndone(window.get(), &why)) << why;
}

// A small JPEG whose frame header claims width x height pixels; the data
// that would fill them never comes.
std::string jpegClaiming(int width, int height)
{
    // A real 64 x 48 JPEG is encoded first, so the result is well-formed apart from the patched
    // size.
    QImage small(64, 48, QImage::Format_RGB32);
    small.fill(Qt::gray);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "JPEG");
    // Looks for the baseline start-of-frame marker FF C0. If the encoder wrote none, the empty
    // result makes the test's ASSERT fail.
    const qsizetype sof = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    if (sof < 0)
        return {};
    // Marker, length (2), precision (1), height (2), width (2), big-endian.
    bytes[sof + 5] = char(height >> 8);
    bytes[sof + 6] = char(height & 0xFF);
    bytes[sof + 7] = char(width >> 8);
    bytes[sof + 8] = char(width & 0xFF);
    return bytes.toStdString();
}

// Writes the value as 8 little-endian bytes; for example, 1000 = 0x3E8 becomes E8 03 followed by
// six zero bytes.
std::string u8Bytes(uint64_t value)
{
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[i] = char((value >> (8 * i)) & 0xFF);
    return bytes;
}

// The frame's size is the peer's word: a header claiming more than a
// preview's pixels is refused before anything is decoded, and the preview
// goes on.
TEST_F(WebcamPreviewTest, AFrameClaimingTooManyPixelsIsNotDecoded)
{
    // 5000 x 4000 is 20 million pixels, far more than a preview shows, while the data sent stays
    // only the small image's size.
    const std::string frame = jpegClaiming(5000, 4000);
    ASSERT_FALSE(frame.empty());
    testsupport::LogCapture log;
    testpeer::Listener webcam;
    // Atomic because the peer thread counts and the GUI thread reads it in waitUntil.
    std::atomic<int> served{0};
    testpeer::PeerThread peer([&] {
        testpeer::Connection c = webcam.accept();
        // Each request is a 4-byte word, and only word 0 is answered. The answer is a 4-byte 0,
        // the name length 9 for "frame.jpg", the name, the 8-byte data size and the data. Any
        // other word or a failed write ends the peer.
        while (std::optional<uint32_t> word = c.readU4()) {
            if (*word != 0 || !c.write(testpeer::u4Bytes(0) + testpeer::u4Bytes(9) + "frame.jpg" +
                                       u8Bytes(frame.size()) + frame))
                return;
            ++served;
        }
    });
    {
        // An unused renderer port is enough, since this test never calibrates.
        WebcamPreviewWindow window(busy_, "127.0.0.1", webcam.port(), testpeer::unusedPort());
        window.show();
        // Three frames served with none shown means each was refused and the preview asked again.
        ASSERT_TRUE(waitUntil([&] { return served >= 3; }));
        EXPECT_EQ(window.framesShown(), 0);
        EXPECT_TRUE(log.hasWarning("frame of 5000 x 4000 pixels not shown"));
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.textBox1->text(), "Showing Preview Image...");
    }
    EXPECT_TRUE(dialogs_.dialogs().empty());
}

// The preview keeps answering while the webcam server is late or silent: a
// timer on the GUI thread ticks every 10 ms and its longest gap stays within
// the bound. A late frame is shown; a silent server ends the preview at the
// read's limit, at Cancel after 3 s and at the offer to stop waiting after
// 3 s, without waiting for the frame.
enum class WebcamEnding { Late, Deadline, Cancel, StopWaiting };

// Indexed by the enum's value, so this array must keep the order of WebcamEnding.
std::string endingName(WebcamEnding ending)
{
    const char *names[] = {"late", "silent_deadline", "silent_cancel", "silent_stop_waiting"};
    return names[int(ending)];
}

class WebcamStaysResponsive : public WebcamPreviewTest,
                              public ::testing::WithParamInterface<WebcamEnding> {
protected:
    void TearDown() override
    {
        exchange::installWaitOffer(previousOffer_);
        crNetSetInactivityLimit(previousLimit_);
        WebcamPreviewTest::TearDown();
    }
    exchange::WaitOffer previousOffer_;
    // Captured when the fixture is built, before the test body can lower the limit.
    int previousLimit_ = crNetInactivityLimit();
};

TEST_P(WebcamStaysResponsive, WhileTheWebcamServerIsLateOrSilent)
{
    const WebcamEnding ending = GetParam();
    constexpr int kLateMs = 5000;
    // Late delays the first answer on connection 0 by 5000 ms; every other ending gets no answer
    // at all.
    startSim({ending == WebcamEnding::Late ? "webcam:0:delay=" + std::to_string(kLateMs)
                                           : std::string("webcam:0:silent")});
    // Only the Deadline case lowers the read's inactivity limit to 1500 ms, so that read gives up
    // well within the 20 s bound checked below.
    if (ending == WebcamEnding::Deadline)
        crNetSetInactivityLimit(1500);
    std::vector<QString> offered;
    // The hook records the name of each offer. Only StopWaiting takes the offer by calling
    // stopWaiting; the returned previous hook is restored in TearDown.
    previousOffer_ = exchange::installWaitOffer(
        [&offered, ending](DeviceThread &device, const QString &what, QObject *) {
            offered.push_back(what);
            if (ending == WebcamEnding::StopWaiting)
                device.stopWaiting();
        });

    // Started before the window is opened, so the whole wait is covered by the responsiveness
    // check.
    testsupport::Heartbeat beat;
    QElapsedTimer clock;
    clock.start();
    auto window = openPreview();
    const QString server = window->webcamName();
    if (ending == WebcamEnding::Late) {
        ASSERT_TRUE(waitUntil([&] { return window->framesShown() >= 1; }, 30000));
        // The frame cannot come before the server's 5000 ms delay has passed.
        EXPECT_GE(clock.elapsed(), kLateMs);
        EXPECT_TRUE(showsAPicture(window->pictureBox1));
        // Offered, not taken.
        EXPECT_NE(std::find(offered.begin(), offered.end(), server), offered.end());
        QTest::mouseClick(window->buttonCancel, Qt::LeftButton);
        EXPECT_FALSE(window->isVisible());
    } else if (ending == WebcamEnding::Cancel) {
        // 3 s into the first frame's wait.
        ASSERT_TRUE(waitUntil([&] { return !sim_.events("webcam").empty(); }));
        QElapsedTimer waited;
        waited.start();
        // Waits kStopOfferMs after the first request reached the server, so Cancel lands while
        // that read is still waiting.
        ASSERT_TRUE(waitUntil([&] { return waited.elapsed() >= exchange::kStopOfferMs; }));
        QTest::mouseClick(window->buttonCancel, Qt::LeftButton);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(window->textBox1->text(), "Disconnected!");
    } else {
        // The read's limit, or the offer taken: the connection is dropped and
        // the preview ends.
        ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }, 30000));
        EXPECT_EQ(window->textBox1->text(), "No Connection!!!");
        if (ending == WebcamEnding::StopWaiting) {
            // Exactly one offer was made, and it was for the webcam server.
            EXPECT_EQ(offered, std::vector<QString>{server});
        }
    }
    EXPECT_EQ(window->result(), QDialog::Rejected);
    const qint64 took = clock.elapsed();
    testsupport::expectResponsive(beat, "webcam preview/" + endingName(ending) + " (" +
                                            std::to_string(took) + " ms)");
    // A silent server never answers, so anything near 20 s means the preview waited on it.
    EXPECT_LT(took, 20000) << "the preview waited for the silent server";
    // Closing it does not wait for the frame either.
    QElapsedTimer closing;
    closing.start();
    const QString frames = window->frameFolder();
    window.reset();
    // Destroying the window within 1 s shows that closing does not wait on the pending read.
    EXPECT_LT(closing.elapsed(), 1000);
    EXPECT_FALSE(QDir(frames).exists());
    EXPECT_FALSE(busy_.busy());
    // No frame is left anywhere (the console's log may be there).
    for (const auto &entry : fs::directory_iterator(work_.path()))
        if (entry.path().filename() != "panoryx.log")
            ADD_FAILURE() << "left in the working folder: " << entry.path();
    // None of these endings sends the calibration code.
    EXPECT_EQ(quickCalibrations(), 0u);
}

// The suffixes come from endingName, so a run is named, for example,
// Faults/WebcamStaysResponsive.WhileTheWebcamServerIsLateOrSilent/silent_cancel.
INSTANTIATE_TEST_SUITE_P(Faults, WebcamStaysResponsive,
                         ::testing::Values(WebcamEnding::Late, WebcamEnding::Deadline,
                                           WebcamEnding::Cancel, WebcamEnding::StopWaiting),
                         [](const ::testing::TestParamInfo<WebcamEnding> &info) {
                             return endingName(info.param);
                         });

} // namespace
