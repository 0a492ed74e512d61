/*
 * Copies a preset's eye swap, viewing mode and description from the model's fields into options of
 * the frontend block of the loaded configuration, and writes the file when asked to. Without a
 * loaded file each function warns and skips the block; with one it ends in writeIfPermanent, so a
 * write that was not requested counts as success.
 */
#include "PresetToggles.h"

#include <ServiceCommands.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <string>
#include <vector>

namespace {

constexpr const char *kNoConfigFile = "Failed to load configfile!";

bool isPresetSlot(int32_t slot)
{
    return slot >= 0 && slot < kPresetSlots;
}

// The nine values of a toggle list as the file stores them.
void setToggleOption(panoryx &model, const char *option, const std::vector<int32_t> &toggles)
{
    if (!model.frontendBlock)
        return;
    // Entries past kToggleSlots are dropped and missing ones stay 0, so a list of five values is
    // stored as those five followed by zeros.
    uint32_t values[kToggleSlots] = {};
    for (size_t i = 0; i < size_t(kToggleSlots) && i < toggles.size(); ++i)
        values[i] = static_cast<uint32_t>(toggles[i]);
    crChunkUintsToBlockOption(model.frontendBlock, option, values, kToggleSlots);
}

bool writeIfPermanent(panoryx &model, bool makePermanent)
{
    if (!makePermanent || model.writeConfigFile())
        return true;
    crWarning("%s could not be written: the preset's settings are not stored",
              model.configFileName.c_str());
    return false;
}

} // namespace

bool updateStereoToggle(panoryx &model, bool makePermanent)
{
    if (!model.cf) {
        crWarning("%s", kNoConfigFile);
        // Without a file only a requested write fails: false when makePermanent, true otherwise.
        return !makePermanent;
    }
    setToggleOption(model, "ToggleStereo", model.toggleStereo);
    return writeIfPermanent(model, makePermanent);
}

bool updateViewConfigToggle(panoryx &model, bool IsStereo, bool IsDynamic, bool makePermanent)
{
    const int32_t slot = model.selectedVC;
    // An out-of-range selectedVC leaves the list unchanged, yet the whole list is still stored and
    // written.
    const bool validSlot = slot >= 0 && size_t(slot) < model.toggleViewMode.size();
    if (validSlot)
        model.toggleViewMode[size_t(slot)] = viewModeOf(IsStereo, IsDynamic);
    bool written = !makePermanent;
    if (!model.cf) {
        crWarning("%s", kNoConfigFile);
    } else {
        setToggleOption(model, "ToggleViewMode", model.toggleViewMode);
        written = writeIfPermanent(model, makePermanent);
    }
    return written;
}

bool updateCurrentViewConfigDescriptions(panoryx &model, bool makePermanent)
{
    if (!model.cf) {
        crWarning("%s", kNoConfigFile);
        return !makePermanent;
    }
    const int32_t slot = model.selectedVC;
    // The description is stored only for a slot within kPresetSlots whose Presets entry is set;
    // otherwise the file is still written as it stands when made permanent.
    if (model.frontendBlock && isPresetSlot(slot) && model.Presets[slot]) {
        const std::string option = "ViewConfigDesc" + std::to_string(slot);
        crChunkStringToBlockOption(model.frontendBlock, option.c_str(),
                                   model.Presets[slot]->c_str());
    }
    return writeIfPermanent(model, makePermanent);
}
