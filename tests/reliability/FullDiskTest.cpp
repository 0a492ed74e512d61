// A full disk under the working folder: a small tmpfs the test mounts (root
// only, where the system permits mounts; otherwise the tests are skipped and
// say why). The calibration wizard's write-back of calinput.cfg, the receipt
// of the calibration service's results, and the logs meet a disk that takes
// no more bytes: each fails with the operator's message (the logs: the line
// dropped whole and the state hook told once), the previous calinput.cfg
// stays as it was, and no half-written file is left.
#include "WizardFixture.h"

#include <CameraStepPanel.h>
#include <ComputationStepPanel.h>
#include <Utilities.h>

#include <QPushButton>

#include <crutil/crutil.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const QString kCalibrationErrorText =
    QStringLiteral("An error occured.\n\nPlease check calibration requirements and try again:\n\n"
                   "  - Quality and number of calibration images\n\n  - Position of wall "
                   "corners\n\n  - Network connection.");

class FullDisk : public wizardtest::WizardTest {
protected:
    void SetUp() override
    {
        WizardTest::SetUp();
        // Over the test's own scratch folder, empty at this point.
        disk_ = std::make_unique<testsupport::SmallDisk>(dir.path());
        if (!disk_->unavailable().empty())
            GTEST_SKIP() << disk_->unavailable();
    }

    void TearDown() override
    {
        WizardTest::TearDown();
        // The hook refers to a test's locals, gone by now: dropped first.
        crSetLogFileStateHook({});
        crSetLogFile("panoryx.log");
        disk_.reset();
    }

    void fill() { disk_->fill(); }
    void makeRoom() { disk_->makeRoom(); }

    // The regular files on the disk, with their sizes.
    std::set<std::pair<std::string, uintmax_t>> files() const
    {
        std::set<std::pair<std::string, uintmax_t>> out;
        for (const auto &e : fs::recursive_directory_iterator(dir.path()))
            if (e.is_regular_file())
                out.emplace(fs::relative(e.path(), dir.path()).string(), e.file_size());
        return out;
    }

    std::unique_ptr<testsupport::SmallDisk> disk_;
};

TEST_F(FullDisk, TheConfigurationWriteFailsWithItsMessageAndKeepsTheOldFile)
{
    open();
    const std::string before = testsupport::readFile(configPath);
    // Another image size: the camera step has something to store.
    click(w().panelCamera->buttonImageSizeSmall);
    fill();
    const auto filesBefore = files();
    click(w().buttonProjectors); // leaving the camera step stores its settings
    EXPECT_TRUE(dialogs.contains(QStringLiteral("Camera Setup: Save parameters failed!")));
    EXPECT_EQ(testsupport::readFile(configPath), before);
    EXPECT_EQ(files(), filesBefore) << "a temporary file was left";

    // With room again, the same step stores the settings.
    makeRoom();
    dialogs.clear();
    click(w().buttonCamera);
    click(w().buttonProjectors);
    EXPECT_FALSE(dialogs.contains(QStringLiteral("Camera Setup: Save parameters failed!")));
    CRChunkFile_s *stored = crChunkFileRead(configPath.string().c_str());
    EXPECT_NE(stored, nullptr);
    crChunkFileFree(stored);
    EXPECT_EQ(files().size(), filesBefore.size() - 1) << "a temporary file was left";
}

TEST_F(FullDisk, ResultsThatDoNotFitFailTheComputationAndLeaveNothingHalf)
{
    open();
    reachComputation(DialogResult::No);
    fill();
    const auto filesBefore = files();
    click(w().panelComputation->buttonstartcomputation);
    ASSERT_TRUE(exchangeEnded());
    EXPECT_FALSE(w().panelComputation->ComputationOfCalibrationWasSuccessfull);
    bool shown = false;
    for (const RecordedDialog &d : dialogs.dialogs())
        shown = shown || (d.caption == QStringLiteral("Calibration Error") &&
                          d.text == kCalibrationErrorText);
    EXPECT_TRUE(shown) << "no Calibration Error box";
    EXPECT_EQ(files(), filesBefore) << "a received file was left";
}

// The channels' file and the camera log on a disk that takes no more bytes:
// a line is written whole or not at all, even when the disk takes a part of
// it; the channels' state hook hears it once, and once more when the file
// takes lines again, which then notes how many were lost.
TEST_F(FullDisk, LogLinesAreDroppedWholeAndTheLossIsToldOnce)
{
    const fs::path log = dir.path() / "panoryx.log";
    const fs::path camera = dir.path() / "Nikon.log";
    std::vector<bool> states;
    crSetLogFileStateHook(
        [&](bool written, const std::string &, const std::string &) { states.push_back(written); });
    crSetLogToStderr(false);
    crSetLogFile(log.string());
    crInfo("first line");
    ASSERT_EQ(WriteLogfile(QString::fromStdString(camera.string()), QStringLiteral("first")), 0);
    // Both files end 50 bytes before the end of a page of the file system,
    // so that the full disk still takes a part of the next line.
    for (const fs::path &file : {log, camera}) {
        const size_t pad = 4096 - 50 - fs::file_size(file) % 4096;
        ASSERT_EQ(crAppendToLog(file.c_str(), (std::string(pad - 1, 'p') + '\n').data(), pad), 0);
    }
    fill();
    const std::string logBefore = testsupport::readFile(log);
    const std::string cameraBefore = testsupport::readFile(camera);

    for (int i = 0; i < 3; ++i)
        crWarning("line %d %s", i, std::string(300, 'x').c_str());
    EXPECT_EQ(WriteLogfile(QString::fromStdString(camera.string()), QString(300, QLatin1Char('y'))),
              0);
    EXPECT_EQ(testsupport::readFile(log), logBefore);
    EXPECT_EQ(testsupport::readFile(camera), cameraBefore);
    EXPECT_EQ(states, std::vector<bool>{false});

    makeRoom();
    crWarning("after the room was made");
    crSetLogFile("");
    crSetLogToStderr(true);
    EXPECT_EQ(states, (std::vector<bool>{false, true}));
    const std::string after = testsupport::readFile(log);
    EXPECT_EQ(after.compare(0, logBefore.size(), logBefore), 0);
    EXPECT_NE(after.find("after the room was made\n"), std::string::npos);
    // The three warnings and the line that told of the camera log's failure.
    EXPECT_NE(after.find("4 earlier lines were not written"), std::string::npos)
        << after.substr(4000);
}

} // namespace
