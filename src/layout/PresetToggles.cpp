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
    uint32_t values[kToggleSlots] = {};
    for (size_t i = 0; i < size_t(kToggleSlots) && i < toggles.size(); ++i)
        values[i] = static_cast<uint32_t>(toggles[i]);
    crChunkUintsToBlockOption(model.frontendBlock, option, values, kToggleSlots);
}

void writeIfPermanent(panoryx &model, bool makePermanent)
{
    if (makePermanent)
        model.writeConfigFile();
}

} // namespace

void updateStereoToggle(panoryx &model, bool makePermanent)
{
    if (!model.cf) {
        crWarning("%s", kNoConfigFile);
        return;
    }
    setToggleOption(model, "ToggleStereo", model.toggleStereo);
    writeIfPermanent(model, makePermanent);
}

void updateViewConfigToggle(panoryx &model, bool IsStereo, bool IsDynamic, bool makePermanent)
{
    const int32_t slot = model.selectedVC;
    const bool validSlot = slot >= 0 && size_t(slot) < model.toggleViewMode.size();
    if (validSlot)
        model.toggleViewMode[size_t(slot)] = viewModeOf(IsStereo, IsDynamic);
    if (!model.cf) {
        crWarning("%s", kNoConfigFile);
    } else {
        setToggleOption(model, "ToggleViewMode", model.toggleViewMode);
        writeIfPermanent(model, makePermanent);
    }
    // The switch needs a slot to take the mode from.
    if (validSlot)
        doViewModeSwitch(model, false);
}

void updateCurrentViewConfigDescriptions(panoryx &model, bool makePermanent)
{
    if (!model.cf) {
        crWarning("%s", kNoConfigFile);
        return;
    }
    const int32_t slot = model.selectedVC;
    if (model.frontendBlock && isPresetSlot(slot) && model.Presets[slot]) {
        const std::string option = "ViewConfigDesc" + std::to_string(slot);
        crChunkStringToBlockOption(model.frontendBlock, option.c_str(),
                                   model.Presets[slot]->c_str());
    }
    writeIfPermanent(model, makePermanent);
}
