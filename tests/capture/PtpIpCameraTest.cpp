// The simulator's PTP/IP camera driven by libgphoto2's own PTP driver: first
// by Debian's gphoto2 program, an independent client, then by the console's
// libgphoto2 module through panoryx-camcheck, with the camera's faults.
// libgphoto2 keeps its settings (the initiator's GUID among them) in
// $HOME/.gphoto: every program here runs with a scratch HOME.
#include <DemoConfig.h>
#include <GrayConversion.h>
#include <RunExchange.h>
#include <SimProcess.h>
#include <TestPatterns.h>
#include <TestSupport.h>
#include <WallCorners.h>
#include <panoryx.h>

#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::SimEvent;

namespace {

constexpr int64_t kInitiateCapture = 0x100E;

struct Ran {
    int exitCode = -1;
    bool finished = false;
    qint64 ms = 0;
    std::string output; // standard output and error
};

class PtpIpCameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::SimProcess::Config config;
        config.extraArgs = {"--ptpip-model", "D5300"};
        ASSERT_TRUE(sim.start(config)) << sim.lastError();
        home = work.path() / "home";
        fs::create_directories(home);
    }

    // "ptpip:127.0.0.1:PORT:PORT": libgphoto2 takes the event channel's port
    // from the second number.
    std::string gphoto2Port() const
    {
        return "ptpip:127.0.0.1:" + sim.portText("ptpip") + ":" + sim.portText("ptpip");
    }

    // Runs a program with the scratch HOME; killed after limitMs (a guard
    // against hangs only).
    Ran run(const QString &program, const QStringList &arguments, const fs::path &cwd,
            int limitMs = 120000) const
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(home.string()));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
#if defined(__SANITIZE_ADDRESS__)
        // panoryx-camcheck built with the sanitizers: libgphoto2 keeps memory
        // it never frees, and the module is unloaded before the leak check
        // could name it (docs/testing.md).
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
#endif
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QString::fromStdString(cwd.string()));
        process.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer clock;
        clock.start();
        process.start(program, arguments);
        Ran r;
        r.finished = process.waitForFinished(limitMs);
        r.ms = clock.elapsed();
        if (!r.finished) {
            process.kill();
            process.waitForFinished(5000);
        }
        r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        r.output = process.readAll().toStdString();
        return r;
    }

    Ran gphoto2(QStringList arguments) const
    {
        arguments = QStringList{QStringLiteral("--port"), QString::fromStdString(gphoto2Port()),
                                QStringLiteral("--camera"), QStringLiteral("PTP/IP Camera")} +
                    arguments;
        return run(QStringLiteral("gphoto2"), arguments, work.path());
    }

    // Installs the libgphoto2 module as the D5300's, set to the simulator's
    // PTP/IP camera, in the working directory.
    void installModule(int timeoutMs = 20000)
    {
        const fs::path folder = work.path() / "cameras" / "d5300";
        fs::create_directories(folder);
        fs::copy_file(GPHOTO2_MODULE, folder / "panoryx-camera.so",
                      fs::copy_options::overwrite_existing);
        testsupport::writeFile(folder / "gphoto2cam.cfg",
                               "port = ptpip:127.0.0.1:" + sim.portText("ptpip") +
                                   "\ntimeout_ms = " + std::to_string(timeoutMs) + "\n");
    }

    Ran camcheck(const fs::path &photos, QStringList more = {}) const
    {
        fs::create_directories(photos);
        QStringList arguments = {QStringLiteral("--model"), QStringLiteral("D5300"),
                                 QStringLiteral("--dir"), QString::fromStdString(photos.string())};
        return run(QString::fromStdString((testsupport::binDir() / "panoryx-camcheck").string()),
                   arguments + more, work.path());
    }

    // The wall lit yellow on every projector, as the corner photo has it.
    void lightTheScreen()
    {
        testsupport::writeFile(work.path() / "calinput.cfg", testsupport::demoConfig(sim));
        panoryx model((work.path() / "calinput.cfg").string().c_str());
        ASSERT_NE(model.cf, nullptr);
        model.PP_alive = true;
        testsupport::onDevice(model, [&model] {
            model.connect(CALVIEW);
            for (int32_t p = 0; p < model.numProjs; ++p)
                SendProjectorsPattern(model, p, PatternKind::ColorField, 0, YELLOW);
        });
        sim.waitForEvents("renderer", size_t(model.numProjs));
    }

    std::vector<SimEvent> captures() const
    {
        return testsupport::withCode(sim.events("ptpip"), kInitiateCapture);
    }

    testsupport::SimProcess sim;
    testsupport::ScratchDir work;
    fs::path home;
};

size_t countOf(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(PtpIpCameraTest, Gphoto2SummaryNamesTheCameraItsCardAndItsSettings)
{
    Ran r = gphoto2({QStringLiteral("--summary")});
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (const char *line :
         {"Manufacturer: Panoryx", "Model: Virtual DSLR D5300", "Vendor Extension ID: 0xa",
          "Storage Type: Removable RAM (memory card)", "Free Space (Images): 16",
          "Image Size(0x5003):(readwrite)", "'6000x4000'", "F-Number(0x5007):(readwrite)",
          "Focus Mode(0x500a):(readwrite)", "Exposure Time(0x500d):(readwrite)"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

TEST_F(PtpIpCameraTest, Gphoto2ListsAndSetsExposureTimesAndFNumbers)
{
    Ran shutter = gphoto2({QStringLiteral("--get-config"), QStringLiteral("shutterspeed")});
    ASSERT_EQ(shutter.exitCode, 0) << shutter.output;
    EXPECT_EQ(countOf(shutter.output, "\nChoice: "), 52u) << shutter.output;
    EXPECT_NE(shutter.output.find("Choice: 0 30.0000s\n"), std::string::npos);
    EXPECT_NE(shutter.output.find("Current: 0.0333s\n"), std::string::npos) << shutter.output;

    Ran aperture = gphoto2({QStringLiteral("--get-config"), QStringLiteral("f-number")});
    ASSERT_EQ(aperture.exitCode, 0) << aperture.output;
    EXPECT_EQ(countOf(aperture.output, "\nChoice: "), 19u) << aperture.output;
    EXPECT_NE(aperture.output.find("Choice: 0 f/2.8\n"), std::string::npos);
    EXPECT_NE(aperture.output.find("Choice: 18 f/22\n"), std::string::npos);
    EXPECT_NE(aperture.output.find("Current: f/8\n"), std::string::npos) << aperture.output;

    Ran focus = gphoto2({QStringLiteral("--get-config"), QStringLiteral("focusmode")});
    ASSERT_EQ(focus.exitCode, 0) << focus.output;
    for (const char *choice : {"Choice: 0 Manual\n", "Choice: 1 AF-S\n", "Choice: 2 AF-C\n",
                               "Choice: 3 AF-A\n", "Current: AF-S\n"})
        EXPECT_NE(focus.output.find(choice), std::string::npos) << choice << focus.output;

    // A setting lasts beyond the session, and the other face of the camera
    // shares it: the next photo is taken at f/5.6 and 1/60 s.
    Ran set = gphoto2({QStringLiteral("--set-config"), QStringLiteral("f-number=f/5.6"),
                       QStringLiteral("--set-config"), QStringLiteral("shutterspeed=0.0166s")});
    ASSERT_EQ(set.exitCode, 0) << set.output;
    Ran again = gphoto2({QStringLiteral("--get-config"), QStringLiteral("f-number")});
    EXPECT_NE(again.output.find("Current: f/5.6\n"), std::string::npos) << again.output;
    Ran bad = gphoto2({QStringLiteral("--set-config"), QStringLiteral("f-number=f/1.2")});
    EXPECT_NE(bad.exitCode, 0) << bad.output;
    Ran shot = gphoto2({QStringLiteral("--capture-image-and-download"),
                        QStringLiteral("--filename"), QStringLiteral("shot.jpg")});
    ASSERT_EQ(shot.exitCode, 0) << shot.output;
    ASSERT_EQ(captures().size(), 1u);
    EXPECT_EQ(captures()[0].text(2), "1/60");
    EXPECT_EQ(captures()[0].text(3), "f/5.6");
}

TEST_F(PtpIpCameraTest, Gphoto2CapturesAndDownloadsAPhotoOfTheWallWithItsTrueCorners)
{
    lightTheScreen();
    const fs::path file = work.path() / "wall.jpg";
    // The D5300's small photos, focused by Nikon's autofocus drive first.
    Ran r = gphoto2({QStringLiteral("--set-config"), QStringLiteral("imagesize=2992x2000"),
                     QStringLiteral("--set-config"), QStringLiteral("autofocusdrive=1"),
                     QStringLiteral("--capture-image-and-download"), QStringLiteral("--filename"),
                     QString::fromStdString(file.string())});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Deleting file /store_00010001/DSC_"), std::string::npos) << r.output;

    QImageReader reader(QString::fromStdString(file.string()));
    EXPECT_EQ(reader.format(), "jpeg");
    QImage photo = reader.read();
    ASSERT_FALSE(photo.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(photo.size(), QSize(2992, 2000));

    const std::vector<SimEvent> taken = captures();
    ASSERT_EQ(taken.size(), 1u);
    const SimEvent &truth = taken[0];
    ASSERT_GE(truth.arguments.size(), 12u);
    EXPECT_EQ(truth.number(0), 2992);
    EXPECT_EQ(truth.number(1), 2000);
    // The corners the console's corner step finds, against the simulator's:
    // within 2 pixels of the size the photo is rendered at (1496 pixels
    // across, half the photo's), so within 4 here.
    using namespace Snakes::ImageHandling;
    const QImage grey = ConvertColorBitmapToGrayscaleBitmap(photo);
    const WallContour outer = FindScreenContour(grey);
    ASSERT_GT(outer.numpoints, 0);
    const std::optional<std::array<Point, 4>> corners =
        CornersFromContour(outer, grey.width(), grey.height());
    ASSERT_TRUE(corners.has_value());
    const std::array<Point, 4> &found = *corners;
    // Found: TL, TR, BL, BR; the truth: TL, TR, BR, BL.
    const int truthIndex[4] = {0, 1, 3, 2};
    for (int i = 0; i < 4; ++i) {
        EXPECT_LE(std::abs(found[size_t(i)].X - truth.number(4 + 2 * truthIndex[i])), 4.0) << i;
        EXPECT_LE(std::abs(found[size_t(i)].Y - truth.number(5 + 2 * truthIndex[i])), 4.0) << i;
    }

    // The download deleted the photo: the card is empty again.
    Ran summary = gphoto2({QStringLiteral("--summary")});
    EXPECT_NE(summary.output.find("Free Space (Images): 16"), std::string::npos) << summary.output;
}

TEST_F(PtpIpCameraTest, TheModuleListsFocusesAndCapturesThroughCamcheck)
{
    installModule();
    const fs::path photos = work.path() / "photos";
    Ran r = camcheck(photos, {QStringLiteral("--aperture"), QStringLiteral("7")});
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("shutter speeds (52, current 31): 30.0000s"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("apertures (19, current 10): f/2.8"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("focus: ok"), std::string::npos) << r.output;

    QImage photo(QString::fromStdString((photos / "00000001.jpg").string()));
    EXPECT_EQ(photo.size(), QSize(6000, 4000));
    const std::vector<SimEvent> events = sim.events("ptpip");
    // The autofocus went through Nikon's AfDrive, the aperture chosen was set,
    // the photo taken at it and deleted from the card after the download.
    EXPECT_FALSE(testsupport::withCode(events, 0x90C1).empty());
    const auto set = testsupport::withCode(events, 0x1016);
    ASSERT_FALSE(set.empty());
    EXPECT_EQ(set.back().number(0), 0x5007);
    EXPECT_EQ(set.back().text(1), "560");
    ASSERT_EQ(captures().size(), 1u);
    EXPECT_EQ(captures()[0].text(3), "f/5.6");
    EXPECT_EQ(testsupport::withCode(events, 0x100B).size(), 1u);
}

// Another initiator that has the camera and keeps its session (a console
// that died without closing it, a phone app): the camera serves one
// initiator, so the module cannot open it and says so, as with a real
// camera; once that session has gone, the module works again.
class StaleInitiator {
public:
    explicit StaleInitiator(uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
            return;
        // Init command request (a GUID and the name "x"), then OpenSession.
        std::string init = le32(8 + 16 + 4 + 4) + le32(1) + std::string(16, '\x22') +
                           std::string("x\0\0\0", 4) + le32(0x00010000);
        std::string open =
            le32(8 + 14) + le32(6) + le32(1) + std::string("\x02\x10", 2) + le32(1) + le32(1);
        open_ = exchange(init, 2) && exchange(open, 7);
    }
    ~StaleInitiator()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    StaleInitiator(const StaleInitiator &) = delete;
    StaleInitiator &operator=(const StaleInitiator &) = delete;
    bool open() const { return open_; }

private:
    static std::string le32(uint32_t v)
    {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    }
    // Sends a packet and reads the answer: true when it is of the type wanted.
    bool exchange(const std::string &packet, uint32_t wanted)
    {
        if (::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL) != ssize_t(packet.size()))
            return false;
        unsigned char header[8];
        size_t got = 0;
        while (got < sizeof header) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0)
                return false;
            const ssize_t n = ::recv(fd_, header + got, sizeof header - got, 0);
            if (n <= 0)
                return false;
            got += size_t(n);
        }
        const uint32_t length = uint32_t(header[0]) | uint32_t(header[1]) << 8 |
                                uint32_t(header[2]) << 16 | uint32_t(header[3]) << 24;
        std::string rest(length - 8, '\0');
        for (size_t at = 0; at < rest.size();) {
            const ssize_t n = ::recv(fd_, rest.data() + at, rest.size() - at, 0);
            if (n <= 0)
                return false;
            at += size_t(n);
        }
        return header[4] == wanted;
    }

    int fd_ = -1;
    bool open_ = false;
};

TEST_F(PtpIpCameraTest, TheModuleCannotOpenACameraThatServesAnotherInitiator)
{
    installModule(5000);
    {
        StaleInitiator other(sim.port("ptpip"));
        ASSERT_TRUE(other.open());
        const fs::path photos = work.path() / "photos-busy";
        Ran r = camcheck(photos, {QStringLiteral("--no-focus")});
        ASSERT_TRUE(r.finished) << r.output;
        EXPECT_NE(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("cannot be opened: opening PTP/IP Camera at ptpip:127.0.0.1:"),
                  std::string::npos)
            << r.output;
        EXPECT_TRUE(fs::is_empty(photos)) << r.output;
        EXPECT_TRUE(captures().empty());
    }
    Ran ok = camcheck(work.path() / "photos-ok", {QStringLiteral("--no-focus")});
    EXPECT_EQ(ok.exitCode, 0) << ok.output;
}

// Each fault fails the shot with a message within the module's time limit
// (5 s here) and leaves no photo behind.
TEST_F(PtpIpCameraTest, CameraFaultsFailTheShotWithAMessageAndLeaveNothingBehind)
{
    // Small photos, made well within the limit on a busy machine.
    ASSERT_EQ(
        gphoto2({QStringLiteral("--set-config"), QStringLiteral("imagesize=2992x2000")}).exitCode,
        0);
    installModule(5000);
    struct Case {
        std::vector<std::string> rules;
        const char *message;
    };
    const Case cases[] = {
        {{"ptpip:refuse"}, "cannot be opened: opening PTP/IP Camera at ptpip:127.0.0.1:"},
        {{"ptpip:4110:answer=8193"},
         "capture: the camera did not finish within 5000 ms; its "
         "connection was cut"},
        {{"ptpip:4110:answer=8217"}, "capture: the camera did not finish within 5000 ms"},
        // libgphoto2 takes a small photo whole, a large one in pieces.
        {{"ptpip:4105:close", "ptpip:4123:close"}, "download of /store_00010001/DSC_"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rules.front());
        ASSERT_TRUE(sim.setFaults(c.rules));
        const fs::path photos = work.path() / ("photos" + std::to_string(n++));
        Ran r = camcheck(photos, {QStringLiteral("--no-focus")});
        ASSERT_TRUE(r.finished) << r.output;
        EXPECT_NE(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // Opening, two lists, the shot: each within 5 s and a little.
        EXPECT_LT(r.ms, 30000);
        EXPECT_TRUE(fs::is_empty(photos)) << r.output;
    }
    // Without the fault the same camera works again.
    ASSERT_TRUE(sim.setFaults({}));
    Ran ok = camcheck(work.path() / "photos-ok", {QStringLiteral("--no-focus")});
    EXPECT_EQ(ok.exitCode, 0) << ok.output;
}

} // namespace
