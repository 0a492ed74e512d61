#include "ServiceCommands.h"

#include "ChangeProgress.h"
#include "DeviceExchanges.h"

#include <DialogService.h>
#include <Utilities.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <QCoreApplication>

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

int32_t sendSerialProxy(panoryx &model, int command)
{
    return SendNet2SerialCommand(model.CVIP, model.serialProxyPort, model.networkTimeout, command);
}

// Asks the renderer to switch by itself; true when it did. A renderer that
// does not answer (its connection is then closed) has not switched.
bool switchInRenderer(panoryx &model, const std::string &ConfigName)
{
    model.send_U4(CALVIEW, CalviewCommand::QueryViewChange);
    model.send_U4(CALVIEW, kViewChangeQuery);
    uint32_t word = 0;
    if (!model.read_U4(CALVIEW, word) || word != 1)
        return false;
    if (!model.read_U4(CALVIEW, word) || word == 0)
        return false;
    model.send_U4(CALVIEW, CalviewCommand::SwitchViewConfig);
    model.send_str(CALVIEW, ConfigName.c_str());
    return model.read_U4(CALVIEW, word) && word == 0;
}

} // namespace

int32_t viewModeOf(bool stereo, bool dynamic)
{
    return (stereo ? 0 : 2) + (dynamic ? 1 : 0);
}

std::optional<std::string> askLoadedViewConfig(panoryx &model)
{
    model.send_U4(CALVIEW, CalviewCommand::CurrentViewConfig);
    char *reply = nullptr;
    if (model.read_str(CALVIEW, &reply) == 0 || !reply) {
        crFree(reply);
        return std::nullopt;
    }
    std::string name(reply);
    crFree(reply);
    return name;
}

int32_t SetViewConfig(panoryx &model, const std::string &ConfigName, int32_t stereoflag)
{
    if (switchInRenderer(model, ConfigName))
        return 0;

    // The calibration service restarts the renderer with the configuration.
    auto notice = openChangeProgress(QString::fromLatin1(kChangingViewConfiguration));
    notice->StepProgress(1);
    notice->Redraw();
    notice->StepProgressOverTime(5, 20);

    // Each reply must arrive before the exchange goes on: after a missing one
    // the connection is closed, and whatever followed would go out on a new
    // connection without its beginning.
    model.connect(CALUTIL, false);
    uint32_t word = 0;
    model.send_U4(CALUTIL, CalutilCommand::BeginViewChange);
    bool answered = model.read_U4(CALUTIL, word);
    if (answered) {
        model.send_U4(CALUTIL, CalutilCommand::StereoSetting);
        model.send_U4(CALUTIL, stereoflag == 0 ? 1u : 2u);
        model.send_U4(CALUTIL, 0);
        answered = model.read_U4(CALUTIL, word);
    }
    notice->StepProgressOverTime(5, 20);

    int32_t result = kNoReply;
    if (answered) {
        model.send_U4(CALUTIL, CalutilCommand::StartRenderer);
        model.send_str(CALUTIL, AddExtension(ConfigName, ".cfg").c_str());
        // The renderer takes a few seconds to come up; the bar shows it working.
        notice->StepProgressOverTime(100, 4000);
        QCoreApplication::processEvents();
        if (model.read_U4(CALUTIL, word))
            result = static_cast<int32_t>(word);
    }
    if (result != 0)
        showDialog(QString::fromLatin1(kActivationFailedText),
                   QString::fromLatin1(kActivationFailedCaption), DialogButtons::Ok,
                   DialogIcon::Error);

    model.disconnect(CALUTIL);
    notice.reset();
    QCoreApplication::processEvents();
    return result;
}

bool doViewModeSwitch(panoryx &model, bool force)
{
    const int32_t slot = model.selectedVC;
    if (slot < 0 || static_cast<size_t>(slot) >= model.toggleViewMode.size()) {
        crWarning("doViewModeSwitch: no viewing mode for slot %d", slot);
        return false;
    }
    const int32_t mode = model.toggleViewMode[static_cast<size_t>(slot)];
    if (!force && model.current_viewMode == mode)
        return true;
    // A mode the renderer has no script for would leave it waiting for one.
    if (mode < 0 || mode >= kViewModeCount) {
        crWarning("doViewModeSwitch: viewing mode %d of slot %d is not one of 0 to 3; "
                  "nothing sent",
                  mode, slot);
        return false;
    }
    const ViewModeCommands &commands = kViewModes[mode];

    model.current_viewMode = mode;
    auto notice = openChangeProgress(QString::fromLatin1(kChangingViewConfiguration));
    notice->StepProgress(1);
    notice->Redraw();
    notice->StepProgressOverTime(25, 20);

    blankScreen(model);

    model.send_U4(CALVIEW, CalviewCommand::RunScript);
    notice->StepProgressOverTime(10, 20);
    model.send_str(CALVIEW, commands.script);
    notice->StepProgressOverTime(10, 20);
    sendSerialProxy(model, commands.serialProxyCommand);

    // No reply counts as a failed script, never as the success word 0.
    uint32_t word = 0;
    const bool switched = model.read_U4(CALVIEW, word) && word == 0;
    if (!switched)
        showDialog(QString::fromLatin1(kScriptFailedText), QString(), DialogButtons::Ok,
                   DialogIcon::Error);

    notice->SetProgressTo(100);
    unblankScreen(model);
    notice.reset();
    QCoreApplication::processEvents();
    return switched;
}

void blankScreen(panoryx &model)
{
    if (model.blankPresetSwitch == 0)
        return;
    sendSerialProxy(model, SerialProxyCommand::Blank);
    // The projectors need a moment before the picture changes under them.
    mySleep(500);
}

void unblankScreen(panoryx &model)
{
    if (model.blankPresetSwitch == 0)
        return;
    sendSerialProxy(model, SerialProxyCommand::Unblank);
}

std::optional<std::vector<std::string>> listCalibrations(panoryx &model)
{
    model.send_U4(CALVIEW, CalviewCommand::ListCalibrations);
    std::vector<std::string> names;
    size_t bytes = 0;
    for (;;) {
        char *text = nullptr;
        size_t length = 0;
        if (model.read_str(CALVIEW, &text, &length) == 0 || !text) {
            crFree(text);
            crWarning("listCalibrations: the listing of calibrations broke off after %zu names",
                      names.size());
            return std::nullopt;
        }
        std::string name(text, length);
        crFree(text);
        if (name.empty())
            return names;
        // Cut at the NUL, the name would end the listing early or stand for
        // another calibration when it is sent back.
        if (name.find('\0') != std::string::npos) {
            crWarning("listCalibrations: the renderer lists a calibration name that holds a NUL "
                      "byte; listing dropped");
            model.disconnect(CALVIEW);
            return std::nullopt;
        }
        bytes += name.size();
        if (names.size() == kMaxListedCalibrations || bytes > kMaxCalibrationListingBytes) {
            crWarning("listCalibrations: the renderer lists more than %zu calibrations or %zu "
                      "bytes of names; listing dropped",
                      kMaxListedCalibrations, kMaxCalibrationListingBytes);
            model.disconnect(CALVIEW);
            return std::nullopt;
        }
        names.push_back(std::move(name));
    }
}

void switchEyes(panoryx &model)
{
    model.send_U4(CALVIEW, CalviewCommand::SwapEyes);
    model.send_U4(CALVIEW, 0);
    model.send_U4(CALVIEW, 0);
    model.send_U4(CALVIEW, 1);
}

void SwitchToCalibHelperDIRECTMode(panoryx &model)
{
    model.send_U4(CALVIEW, CalviewCommand::DisplayMode);
    model.send_U4(CALVIEW, DisplayMode::CalibHelperDirect);
}

void SwitchToCalibratedViewMode(panoryx &model)
{
    model.send_U4(CALVIEW, CalviewCommand::DisplayMode);
    model.send_U4(CALVIEW, DisplayMode::CalibratedView);
}
