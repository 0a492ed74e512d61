#include "ServiceCommands.h"

#include "ChangeProgress.h"
#include "DeviceExchanges.h"
#include "pixel_processor.h"

#include <DialogService.h>
#include <Utilities.h>
#include <WallMetrics.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <QCoreApplication>

#include <memory>

#include <iterator>

namespace {

const char *const kActivationFailedText =
    "System is not able to talk to the Pixelprocessor!\n\nPlease make sure that the network is up "
    "and the Pixelprocessing Software is started!";
const char *const kActivationFailedCaption =
    "Communication Error (Activation of new View Configuration)";
const char *const kScriptFailedText =
    "Error switching ViewConfig - Please check network connection to Pixel Processor";

// The renderer script and the projector command of a viewing mode.
struct ViewModeCommands {
    const char *script;
    int serialProxyCommand;
};

const ViewModeCommands kViewModes[] = {
    {"callf stereo_real.crs", SerialProxyCommand::StereoReal},       // 0 stereo real
    {"callf stereo_dynamic.crs", SerialProxyCommand::StereoDynamic}, // 1 stereo dynamic
    {"callf mono_real.crs", SerialProxyCommand::MonoReal},           // 2 mono real
    {"callf mono_dynamic.crs", SerialProxyCommand::MonoDynamic},     // 3 mono dynamic
};
constexpr int32_t kViewModeCount = static_cast<int32_t>(std::size(kViewModes));

// After blanking, the projectors get this long before the picture changes
// under them.
constexpr int kBlankSettleMs = 500;

int32_t sendSerialProxy(panoryx &model, int command)
{
    return SendNet2SerialCommand(model.CVIP, model.serialProxyPort, model.networkTimeout, command);
}

// Asks the renderer to switch by itself; true when it did. A renderer that
// does not answer (its connection is then closed) has not switched.
bool switchInRenderer(panoryx &model, const std::string &ConfigName)
{
    uint32_t word = 0;
    {
        const ServiceExchange query(model, CALVIEW);
        model.send_U4(CALVIEW, CalviewCommand::QueryViewChange);
        model.send_U4(CALVIEW, kViewChangeQuery);
        if (!model.read_U4(CALVIEW, word) || word != 1)
            return false;
        if (!model.read_U4(CALVIEW, word) || word == 0)
            return false;
    }
    const ServiceExchange change(model, CALVIEW);
    model.send_U4(CALVIEW, CalviewCommand::SwitchViewConfig);
    model.send_str(CALVIEW, ConfigName.c_str());
    return model.read_U4(CALVIEW, word) && word == 0;
}

} // namespace

ServiceExchange::ServiceExchange(panoryx &model, ConnectionType connType)
    : model_(model), connType_(connType)
{
    model_.begin_command(connType_);
}

ServiceExchange::~ServiceExchange()
{
    model_.end_command(connType_);
    // A part or a read that failed closed the connection; on the device
    // thread, the job's stop or deadline may be why.
    using Tessary::metrics::ExchangeOutcome;
    const simple_net_connection *connection =
        model_.pixelprocessors.empty() || !model_.pixelprocessors.front()
            ? nullptr
            : model_.pixelprocessors.front()->connection(connType_);
    ExchangeOutcome outcome = ExchangeOutcome::Ok;
    if (!connection || !connection->is_connected())
        outcome = Tessary::metrics::failedExchangeOutcome();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    Tessary::metrics::WallMetrics::console().recordExchange(
        connType_ == CALUTIL ? Tessary::metrics::kCalibrationService
                             : Tessary::metrics::kRendererService,
        outcome, seconds);
}

int32_t viewModeOf(bool stereo, bool dynamic)
{
    return (stereo ? 0 : 2) + (dynamic ? 1 : 0);
}

namespace {

// A name the renderer sends as its reply: none when it did not arrive (the
// connection is then closed) or when it holds a NUL byte (*holdsNul).
std::optional<std::string> readRendererName(panoryx &model, bool *holdsNul)
{
    if (holdsNul)
        *holdsNul = false;
    char *text = nullptr;
    size_t length = 0;
    if (model.read_str(CALVIEW, &text, &length) == 0 || !text) {
        crFree(text);
        return std::nullopt;
    }
    std::string name(text, length);
    crFree(text);
    // Cut at the NUL, the name would stand for another one when it is sent
    // back (or, empty, end a listing early).
    if (name.find('\0') != std::string::npos) {
        if (holdsNul)
            *holdsNul = true;
        return std::nullopt;
    }
    return name;
}

} // namespace

std::optional<std::string> askLoadedViewConfig(panoryx &model)
{
    const ServiceExchange exchange(model, CALVIEW);
    model.send_U4(CALVIEW, CalviewCommand::CurrentViewConfig);
    bool holdsNul = false;
    std::optional<std::string> name = readRendererName(model, &holdsNul);
    if (holdsNul)
        crWarning("askLoadedViewConfig: the renderer names its view configuration with a NUL "
                  "byte; taken as no answer");
    return name;
}

std::optional<std::string> askDefaultCalibration(panoryx &model)
{
    const ServiceExchange exchange(model, CALVIEW);
    model.send_U4(CALVIEW, CalviewCommand::DefaultCalibration);
    bool holdsNul = false;
    std::optional<std::string> name = readRendererName(model, &holdsNul);
    if (holdsNul)
        crWarning("askDefaultCalibration: the renderer names its default calibration with a NUL "
                  "byte; taken as no answer");
    else if (!name)
        crWarning("askDefaultCalibration: the renderer did not name its default calibration");
    if (name)
        Tessary::metrics::WallMetrics::console().setDefaultCalibration(*name);
    return name;
}

QString rendererName(const panoryx &model)
{
    return QStringLiteral("the renderer at %1:%2")
        .arg(QString::fromStdString(model.CVIP))
        .arg(model.calview_port);
}

QString calibrationServiceName(const panoryx &model)
{
    return QStringLiteral("the calibration service at %1:%2")
        .arg(QString::fromStdString(model.CVIP))
        .arg(model.calutil_port);
}

QString serialProxyName(const panoryx &model)
{
    return QStringLiteral("the projector control at %1:%2")
        .arg(QString::fromStdString(model.CVIP))
        .arg(model.serialProxyPort);
}

namespace {

// The notice's operations take their time as steps of the exchange.
exchange::Task<void> stepProgressOverTime(ChangeProgress &notice, int32_t steps, int32_t stime)
{
    notice.StepProgressOverTime(steps, stime);
    co_await exchange::pause(progressOverTimeMs(steps, stime));
}

exchange::Task<void> stepProgress(ChangeProgress &notice, int32_t inc)
{
    notice.StepProgress(inc);
    co_await exchange::pause(kProgressOperationMs);
}

exchange::Task<void> setProgressTo(ChangeProgress &notice, int32_t value)
{
    notice.SetProgressTo(value);
    co_await exchange::pause(kProgressOperationMs);
}

// The calibration service's part of a change: 2, then 3 with the stereo
// flag; each reply must arrive before the next command goes.
bool beginChangeInCalibrationService(panoryx &model, int32_t stereoflag)
{
    model.connect(CALUTIL, false);
    uint32_t word = 0;
    {
        const ServiceExchange begin(model, CALUTIL);
        model.send_U4(CALUTIL, CalutilCommand::BeginViewChange);
        if (!model.read_U4(CALUTIL, word))
            return false;
    }
    const ServiceExchange stereo(model, CALUTIL);
    model.send_U4(CALUTIL, CalutilCommand::StereoSetting);
    model.send_U4(CALUTIL, stereoflag == 0 ? 1u : 2u);
    model.send_U4(CALUTIL, 0);
    return model.read_U4(CALUTIL, word);
}

} // namespace

exchange::Task<int32_t> SetViewConfig(panoryx &model, std::string ConfigName, int32_t stereoflag)
{
    panoryx *m = &model;
    auto inRenderer = [m, ConfigName] { return switchInRenderer(*m, ConfigName); };
    if (co_await exchange::onDevice(model.device, rendererName(model), inRenderer))
        co_return 0;

    // The calibration service restarts the renderer with the configuration.
    std::unique_ptr<ChangeProgress> notice =
        openChangeProgress(QString::fromLatin1(kChangingViewConfiguration));
    co_await stepProgress(*notice, 1);
    notice->Redraw();
    co_await stepProgressOverTime(*notice, 5, 20);

    // Each reply must arrive before the exchange goes on: after a missing one
    // the connection is closed, and whatever followed would go out on a new
    // connection without its beginning.
    auto begin = [m, stereoflag] { return beginChangeInCalibrationService(*m, stereoflag); };
    const bool answered =
        co_await exchange::onDevice(model.device, calibrationServiceName(model), begin);
    co_await stepProgressOverTime(*notice, 5, 20);

    int32_t result = kNoReply;
    if (answered) {
        auto startRenderer = [m, ConfigName] {
            const ServiceExchange start(*m, CALUTIL);
            m->send_U4(CALUTIL, CalutilCommand::StartRenderer);
            m->send_str(CALUTIL, AddExtension(ConfigName, ".cfg").c_str());
        };
        co_await exchange::onDevice(model.device, calibrationServiceName(model), startRenderer);
        // The renderer takes a few seconds to come up; the bar shows it
        // working. The reply comes once it is up: read after the wait, with
        // the time a reply of its own has.
        co_await stepProgressOverTime(*notice, 100, 4000);
        auto reply = [m]() -> int32_t {
            uint32_t word = 0;
            return m->read_U4(CALUTIL, word) ? static_cast<int32_t>(word) : kNoReply;
        };
        result = co_await exchange::onDevice(model.device, calibrationServiceName(model), reply);
    }
    auto disconnect = [m] { m->disconnect(CALUTIL); };
    co_await exchange::onDevice(model.device, calibrationServiceName(model), disconnect);
    notice.reset();
    if (result != 0)
        co_await exchange::ask(QString::fromLatin1(kActivationFailedText),
                               QString::fromLatin1(kActivationFailedCaption), DialogButtons::Ok,
                               DialogIcon::Error);
    co_return result;
}

namespace {

// The renderer's script of a viewing mode with the projectors' command; true
// when the renderer reported success.
bool runViewModeScript(panoryx &model, const ViewModeCommands &commands)
{
    const ServiceExchange script(model, CALVIEW);
    model.send_U4(CALVIEW, CalviewCommand::RunScript);
    model.send_str(CALVIEW, commands.script);
    sendSerialProxy(model, commands.serialProxyCommand);
    // No reply counts as a failed script, never as the success word 0.
    uint32_t word = 0;
    return model.read_U4(CALVIEW, word) && word == 0;
}

// The slot's viewing mode when it must be sent, with whether to go on.
std::optional<int32_t> modeToSwitchTo(panoryx &model, bool force, bool &ok)
{
    ok = false;
    const int32_t slot = model.selectedVC;
    if (slot < 0 || static_cast<size_t>(slot) >= model.toggleViewMode.size()) {
        crWarning("viewModeSwitch: no viewing mode for slot %d", slot);
        return std::nullopt;
    }
    const int32_t mode = model.toggleViewMode[static_cast<size_t>(slot)];
    if (!force && model.current_viewMode == mode) {
        ok = true;
        return std::nullopt;
    }
    // A mode the renderer has no script for would leave it waiting for one.
    if (mode < 0 || mode >= kViewModeCount) {
        crWarning("viewModeSwitch: viewing mode %d of slot %d is not one of 0 to 3; "
                  "nothing sent",
                  mode, slot);
        return std::nullopt;
    }
    return mode;
}

} // namespace

exchange::Task<bool> viewModeSwitch(panoryx &model, bool force)
{
    bool ok = false;
    const std::optional<int32_t> mode = modeToSwitchTo(model, force, ok);
    if (!mode)
        co_return ok;
    const ViewModeCommands &commands = kViewModes[*mode];
    panoryx *m = &model;

    std::unique_ptr<ChangeProgress> notice =
        openChangeProgress(QString::fromLatin1(kChangingViewConfiguration));
    co_await stepProgress(*notice, 1);
    notice->Redraw();
    co_await stepProgressOverTime(*notice, 25, 20);

    if (model.blankPresetSwitch != 0) {
        auto blank = [m] { sendSerialProxy(*m, SerialProxyCommand::Blank); };
        co_await exchange::onDevice(model.device, serialProxyName(model), blank);
        // The projectors need a moment before the picture changes under them.
        co_await exchange::pause(kBlankSettleMs);
    }
    auto script = [m, &commands] { return runViewModeScript(*m, commands); };
    co_await stepProgressOverTime(*notice, 10, 20);
    co_await stepProgressOverTime(*notice, 10, 20);
    const bool switched = co_await exchange::onDevice(model.device, rendererName(model), script);
    // Only a switch that took is recorded: a retry after a failure sends again.
    if (switched)
        model.current_viewMode = *mode;
    if (!switched)
        co_await exchange::ask(QString::fromLatin1(kScriptFailedText), QString(),
                               DialogButtons::Ok, DialogIcon::Error);
    co_await setProgressTo(*notice, 100);
    if (model.blankPresetSwitch != 0) {
        auto unblank = [m] { sendSerialProxy(*m, SerialProxyCommand::Unblank); };
        co_await exchange::onDevice(model.device, serialProxyName(model), unblank);
    }
    co_return switched;
}

bool blankScreen(panoryx &model)
{
    if (model.blankPresetSwitch == 0)
        return false;
    sendSerialProxy(model, SerialProxyCommand::Blank);
    return true;
}

void unblankScreen(panoryx &model)
{
    if (model.blankPresetSwitch == 0)
        return;
    sendSerialProxy(model, SerialProxyCommand::Unblank);
}

std::optional<std::vector<std::string>> listCalibrations(panoryx &model)
{
    // One deadline for the whole listing, not one per name.
    const ServiceExchange exchange(model, CALVIEW);
    model.send_U4(CALVIEW, CalviewCommand::ListCalibrations);
    std::vector<std::string> names;
    size_t bytes = 0;
    for (;;) {
        bool holdsNul = false;
        std::optional<std::string> name = readRendererName(model, &holdsNul);
        if (holdsNul) {
            crWarning("listCalibrations: the renderer lists a calibration name that holds a NUL "
                      "byte; listing dropped");
            model.disconnect(CALVIEW);
            return std::nullopt;
        }
        if (!name) {
            crWarning("listCalibrations: the listing of calibrations broke off after %zu names",
                      names.size());
            return std::nullopt;
        }
        if (name->empty())
            return names;
        bytes += name->size();
        if (names.size() == kMaxListedCalibrations || bytes > kMaxCalibrationListingBytes) {
            crWarning("listCalibrations: the renderer lists more than %zu calibrations or %zu "
                      "bytes of names; listing dropped",
                      kMaxListedCalibrations, kMaxCalibrationListingBytes);
            model.disconnect(CALVIEW);
            return std::nullopt;
        }
        names.push_back(std::move(*name));
    }
}

void switchEyes(panoryx &model)
{
    const ServiceExchange exchange(model, CALVIEW);
    model.send_U4(CALVIEW, CalviewCommand::SwapEyes);
    model.send_U4(CALVIEW, 0);
    model.send_U4(CALVIEW, 0);
    model.send_U4(CALVIEW, 1);
}

void SwitchToCalibHelperDIRECTMode(panoryx &model)
{
    const ServiceExchange exchange(model, CALVIEW);
    model.send_U4(CALVIEW, CalviewCommand::DisplayMode);
    model.send_U4(CALVIEW, DisplayMode::CalibHelperDirect);
}

void SwitchToCalibratedViewMode(panoryx &model)
{
    const ServiceExchange exchange(model, CALVIEW);
    model.send_U4(CALVIEW, CalviewCommand::DisplayMode);
    model.send_U4(CALVIEW, DisplayMode::CalibratedView);
}
