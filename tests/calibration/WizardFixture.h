// The fixture of the calibration wizard tests: the simulated pixel processor
// (one for the suite, its fault rules reset for every test), a wall model of P
// projectors pointed at it with the run's folder in a scratch directory, the
// scripted dialog service, and helpers that click and wait.
#pragma once

#include <NewCalibrationWindow.h>
#include <ScriptedDialogService.h>
#include <ServiceCommands.h>
#include <SimProcess.h>
#include <TestSupport.h>
#include <panoryx.h>

#include <QAbstractButton>
#include <QImage>
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace wizardtest {

struct Installation {
    int projectors = 2;
    std::string cameraModel = "D700";
    int captureMode = 0;
    int qualityMode = 0;
    std::string resolution = "4256 2832";
    std::string offsets = "0 0 0 0";
    // Ports of the renderer and the calibration service; empty: the simulator's.
    std::string rendererPort;
    std::string calibrationPort;
};

class WizardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Writes calinput.cfg, builds the model and opens the wizard (camera step shown).
    void open(const Installation &in = {});
    // Closes and disposes of the wizard, if one is open (between a table's rows).
    void closeWizard();
    // Writes calinput.cfg and builds the model only.
    void buildModel(const Installation &in = {});
    std::string configText(const Installation &in) const;

    Tessary::NewCalibrationWindow &w() { return *wizard; }
    void click(QAbstractButton *button);
    // Waits (generously) for the condition while events are processed.
    static bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 30000);
    // Waits until no exchange runs (a computation or a save has ended) and
    // the device thread has done what it was given.
    bool exchangeEnded(int timeoutMs = 30000);
    // Runs job on the model's device thread and waits for it (the test waits;
    // the wizard never does). Jobs given before run first.
    void onDevice(const std::function<void()> &job);

    // Renderer events since the last mark, complete up to this call (a flush
    // answered by the renderer orders them; flushes are left out).
    void mark();
    std::vector<testsupport::SimEvent> renderer();
    std::vector<testsupport::SimEvent> since(const std::string &service) const;

    // The states of the seven main buttons as enabled (true) / disabled.
    std::vector<bool> mainButtonsEnabled();

    // Writes count photos (plain grey, the last a lit screen) into folder as
    // the recording names them.
    static void writePhotoSet(const QString &folder, int count, int width = 800, int height = 600);
    // A photo of a lit screen at a known place: corners at 20 % / 80 %.
    static QImage litScreen(int width, int height);

    // A photo recorder that writes count photos (the automatic recording's stand-in).
    Tessary::PhotoRecorder recorderWriting(int count, bool cancel = false,
                                           bool cameraError = false);

    // Assisted mode, manual recording, and a complete set of count photos
    // (written into the scratch folder "shots") added; returns their paths.
    QStringList addManualSet(int count);

    // Assisted mode up to the computation step with a manual photo set and
    // four clicked corners; the autostart question is answered with startAnswer.
    void reachComputation(DialogResult startAnswer);

    // The option of a block as written in calinput.cfg on disk ("" when absent).
    std::string onDisk(const std::string &block, const std::string &option) const;

    static testsupport::SimProcess *sim;
    testsupport::ScratchDir dir;
    testsupport::LogCapture log;
    ScriptedDialogService dialogs;
    std::filesystem::path configPath;
    std::unique_ptr<panoryx> model;
    std::unique_ptr<Tessary::NewCalibrationWindow> wizard;
    std::vector<int> progressValues;

private:
    void flushRenderer();
    std::map<std::string, size_t> marks_;
    int previousInactivityLimit_ = 0;
};

} // namespace wizardtest
