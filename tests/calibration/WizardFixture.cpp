/*
 * Gives each calibration wizard test a model, an open wizard and helpers for clicks, waits and
 * simulator events, around one simulator process shared by the whole suite. SetUp resets the
 * simulator's faults and network limits, and TearDown closes the wizard and restores them.
 * buildModel writes calinput.cfg, builds the model, flushes the renderer and marks the event
 * counts. mark, renderer and since then read only the events logged after that mark. Device work
 * is posted to the model's device thread through onDevice, and the test thread polls until it is
 * done.
 */
#include "WizardFixture.h"

#include <CornerStepPanel.h>

#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QtWait.h>

#include <crutil/crutil.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace fs = std::filesystem;
using testsupport::SimEvent;

namespace wizardtest {

// Started once in SetUpTestSuite and shared by every test; each test resets only its fault rules.
testsupport::SimProcess *WizardTest::sim = nullptr;

void WizardTest::SetUpTestSuite()
{
    sim = new testsupport::SimProcess;
    ASSERT_TRUE(sim->start()) << sim->lastError();
}

void WizardTest::TearDownTestSuite()
{
    delete sim;
    sim = nullptr;
}

void WizardTest::SetUp()
{
    // Number text then reads and writes the same way whatever the machine's locale is.
    QLocale::setDefault(QLocale::c());
    ASSERT_TRUE(sim->setFaults({}));
    // Kept so TearDown can put the process-wide limit back after this test's 10000.
    previousInactivityLimit_ = crNetInactivityLimit();
    crNetSetInactivityLimit(10000);
    // Every wait of the wizard runs on the device thread: a device call on
    // the GUI thread ends the test program.
    DeviceThread::installGuiThreadCheck(true);
}

void WizardTest::TearDown()
{
    if (HasFailure()) {
        // Only the last 3000 characters are printed: a 5000-character log prints from character
        // 2000 on, and a shorter log prints whole.
        const std::string simLog = testsupport::readFile(sim->stateDir() / "simulator.log");
        std::fprintf(stderr, "simulator.log (end):\n%s\n",
                     simLog.substr(simLog.size() > 3000 ? simLog.size() - 3000 : 0).c_str());
    }
    closeWizard();
    // The flush goes through model->device, so it is skipped when no model was built.
    if (model)
        flushRenderer();
    model.reset();
    crNetSetInactivityLimit(previousInactivityLimit_);
}

std::string WizardTest::configText(const Installation &in) const
{
    std::string ips;
    for (int i = 0; i < in.projectors; ++i)
        ips += (i ? " 127.0.0." : "127.0.0.") + std::to_string(i + 2);
    // An empty port in the Installation falls back to the simulator's own port for that service.
    std::string text =
        "[config 0]\nprojectors = u " + std::to_string(in.projectors) +
        "\nline_width = u 3\nm = u 12\nn = u 8\n"
        "[frontend 0]\nCVIP = s \"127.0.0.1\"\nCUIP = s \"127.0.0.1\"\n"
        "ProjectorIPs = s \"" +
        ips + "\"\nNetworkTimeOut = u 5000\nCalViewPort = u " +
        (in.rendererPort.empty() ? sim->portText("renderer") : in.rendererPort) +
        "\nCalUtilPort = u " +
        (in.calibrationPort.empty() ? sim->portText("calibration") : in.calibrationPort) + "\n";
    for (int i = 0; i < in.projectors; ++i)
        text += "[projector " + std::to_string(i + 1) +
                "]\nresolution = u 1920 1080\norientation = u 0\noffset = u " + in.offsets + "\n";
    text += "[camera 0]\nmodel = s \"" + in.cameraModel + "\"\ncapturemode = u " +
            std::to_string(in.captureMode) + "\nqualitymode = u " + std::to_string(in.qualityMode) +
            "\nresolution = u " + in.resolution + "\n";
    text += "[alignment 0]\npts_cam = d 0 0 0 0 0 0 0 0\n";
    return text;
}

void WizardTest::closeWizard()
{
    if (!wizard)
        return;
    // A hidden wizard is only destroyed; a visible one is ended first.
    if (wizard->isVisible())
        wizard->done(0);
    wizard.reset();
}

void WizardTest::open(const Installation &in)
{
    buildModel(in);
    wizard = std::make_unique<Tessary::NewCalibrationWindow>(*model);
    // Each value the progress bar takes is recorded, so tests can check the sequence of values.
    QObject::connect(wizard->panelComputation->progressBarComputation, &QProgressBar::valueChanged,
                     [this](int value) { progressValues.push_back(value); });
    wizard->show();
    // open only returns with the camera step shown, and fails the test otherwise.
    ASSERT_TRUE(waitUntil(
        [&] { return w().currentStep() == Tessary::NewCalibrationWindow::Step::Camera; }));
}

void WizardTest::buildModel(const Installation &in)
{
    configPath = dir.path() / "calinput.cfg";
    testsupport::writeFile(configPath, configText(in));
    model = std::make_unique<panoryx>(configPath.string().c_str());
    ASSERT_NE(model->cf, nullptr);
    // Set by hand so the model treats the pixel processor as reachable.
    model->PP_alive = true;
    model->currentDirectory = dir.str();
    // Drains what building the model sent before mark records the starting counts.
    flushRenderer();
    mark();
}

void WizardTest::click(QAbstractButton *button)
{
    ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
    ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString() << " is disabled";
    QTest::mouseClick(button, Qt::LeftButton);
}

bool WizardTest::exchangeEnded(int timeoutMs)
{
    // The exchange has ended only when the busy flag is clear and the device thread has nothing
    // queued.
    const auto ended = [this] { return !model->busy.busy() && model->device.idle(); };
    if (!waitUntil(ended, timeoutMs))
        return false;
    // The box that reports the end opens in the next turn.
    for (int turn = 0; turn < 2; ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return ended();
}

void WizardTest::onDevice(const std::function<void()> &job)
{
    std::atomic<bool> done{false};
    // job and done are captured by reference; they stay alive because this function does not
    // return until done is set.
    model->device.post([&job, &done] {
        job();
        done = true;
    });
    // GUI events are not processed during this wait, so the job must not need the GUI thread.
    while (!done)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool WizardTest::waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    return testsupport::waitUntil(condition, timeoutMs);
}

void WizardTest::flushRenderer()
{
    // The renderer answers only after it has logged what came before.
    onDevice([this] {
        // The read blocks until the renderer answers the flush, and by then it has logged every
        // earlier command.
        model->send_U4(CALVIEW, CalviewCommand::Flush);
        model->read_U4(CALVIEW);
    });
}

void WizardTest::mark()
{
    flushRenderer();
    // Each service's event count is recorded, so later reads start after this point.
    for (const char *service : {"renderer", "calibration"})
        marks_[service] = sim->events(service).size();
}

std::vector<SimEvent> WizardTest::renderer()
{
    // The flush first makes the renderer's log complete up to now; the flush's own events are then
    // skipped.
    flushRenderer();
    std::vector<SimEvent> out;
    const auto events = sim->events("renderer");
    // operator[] gives 0 for a service never marked, so all of its events are returned.
    for (size_t i = marks_["renderer"]; i < events.size(); ++i)
        if (events[i].code != CalviewCommand::Flush)
            out.push_back(events[i]);
    return out;
}

std::vector<SimEvent> WizardTest::since(const std::string &service) const
{
    const auto events = sim->events(service);
    const auto found = marks_.find(service);
    const size_t from = found == marks_.end() ? 0 : found->second;
    // from is clamped to the event count, so a shrunken log gives an empty vector instead of
    // reading past the end. Unlike renderer(), no flush is done first.
    return std::vector<SimEvent>(events.begin() + std::min(from, events.size()), events.end());
}

std::vector<bool> WizardTest::mainButtonsEnabled()
{
    std::vector<bool> out;
    for (QPushButton *b :
         {w().buttonCamera, w().buttonProjectors, w().buttonAutoCalibration, w().buttonCalibration,
          w().buttonBack, w().buttonCancel, w().buttonNextFinish})
        out.push_back(b->isEnabled());
    return out;
}

QImage WizardTest::litScreen(int width, int height)
{
    QImage photo(width, height, QImage::Format_RGB32);
    photo.fill(QColor(20, 20, 20));
    QPainter painter(&photo);
    // The lit rectangle spans 20 % to 80 %: at 800x600 its corners are (160,120) and (640,480).
    painter.fillRect(QRect(QPoint(width / 5, height / 5), QPoint(width * 4 / 5, height * 4 / 5)),
                     QColor(230, 220, 60));
    return photo;
}

void WizardTest::writePhotoSet(const QString &folder, int count, int width, int height)
{
    QDir().mkpath(folder);
    QImage dark(width, height, QImage::Format_RGB32);
    dark.fill(QColor(30, 30, 30));
    for (int i = 0; i < count; ++i) {
        const QString name =
            QDir(folder).filePath(QStringLiteral("%1.jpg").arg(i, 8, 10, QLatin1Char('0')));
        // Only the last photo shows the lit screen; a count of 0 writes nothing.
        const QImage &photo = i + 1 == count ? litScreen(width, height) : dark;
        ASSERT_TRUE(QImage(photo).save(name, "JPG", 90)) << name.toStdString();
    }
}

Tessary::PhotoRecorder WizardTest::recorderWriting(int count, bool cancel, bool cameraError)
{
    return [count, cancel, cameraError](panoryx &, const QString &photodir, bool, QWidget *,
                                        const Tessary::PhotoRecordingDone &done) {
        Tessary::PhotoRecording result;
        result.cameraError = cameraError;
        result.cancel = cancel;
        // A camera error leaves the folder without photos; done is called before the recorder
        // returns in every case.
        if (!cameraError)
            writePhotoSet(photodir, count);
        done(result);
    };
}

QStringList WizardTest::addManualSet(int count)
{
    const fs::path shots = dir.path() / "shots";
    writePhotoSet(QString::fromStdString(shots.string()), count);
    QStringList files;
    // These paths rebuild the same names writePhotoSet used, in the same order.
    for (int i = 0; i < count; ++i)
        files << QString::fromStdString(
            (shots / QStringLiteral("%1.jpg").arg(i, 8, 10, QLatin1Char('0')).toStdString())
                .string());
    // The file chooser is replaced, so the Add Photo click returns these paths without a dialog.
    w().panelImageRecording->choosePhotoFiles = [files] { return files; };
    click(w().buttonCalibration);
    click(w().panelImageRecording->buttonManualRecording);
    click(w().panelImageRecording->buttonAddPhoto);
    return files;
}

void WizardTest::reachComputation(DialogResult startAnswer)
{
    addManualSet(w().photosRequired());
    ASSERT_TRUE(w().buttonNextFinish->isEnabled());
    // The answer is queued before the click that raises the question.
    dialogs.answer(DialogResult::No); // no automatic corner detection
    click(w().buttonNextFinish);
    ASSERT_TRUE(waitUntil([&] {
        return !w().panelWallCorners->photo().isNull() &&
               dialogs.contains(
                   QStringLiteral("Should the system try to find the wall corners automatically?"));
    }));
    // Four corners clicked in the photo at its own size.
    for (const QPoint p : {QPoint(160, 120), QPoint(640, 120), QPoint(640, 480), QPoint(160, 480)})
        QTest::mouseClick(w().panelWallCorners->pictureBoxWallCorners, Qt::LeftButton, {}, p);
    ASSERT_EQ(w().panelWallCorners->numValidWallCorners(), 4);
    dialogs.answer(startAnswer);
    click(w().buttonNextFinish);
    ASSERT_EQ(w().currentStep(), Tessary::NewCalibrationWindow::Step::Computation);
    // The autostart asks (assisted mode) 100 ms after the step is shown.
    ASSERT_TRUE(waitUntil([&] {
        return dialogs.contains(
            QStringLiteral("Should the system try to compute the new calibration automatically?"));
    }));
}

std::string WizardTest::onDisk(const std::string &block, const std::string &option) const
{
    return testsupport::optionOnDisk(configPath, block, option);
}

} // namespace wizardtest
