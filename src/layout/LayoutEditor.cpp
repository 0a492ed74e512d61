#include "LayoutEditor.h"

#include "PresetToggles.h"

#include <DialogService.h>
#include <ServiceCommands.h>
#include <Utilities.h>
#include <panoryx.h>

#include <algorithm>
#include <cmath>

namespace Tessary {

namespace {

constexpr const char *kConfigurationError = "Configuration error";
constexpr const char *kNoWallSize =
    "The configuration file gives no wall resolution (\"wall_res\" in the \"config\" block).\n\n"
    "The layout cannot be edited without it.";

// Steps in thousandths of the wall's horizontal resolution.
constexpr double kMoveStep = 0.0001;
constexpr double kTurboStep = 0.002;
constexpr double kBorderStep = 0.0001;
constexpr double kBorderWidthMax = 0.01;
constexpr double kBorderWidthFirst = 0.001;
// Single-precision constants, as the renderer's tools use them.
constexpr double kAlphaStep = double(0.025f);
constexpr double kRatioMatch = double(0.01f);
constexpr double kAlphaMin = 0.1;
constexpr double kAlphaMax = 1.0;
constexpr double kAlphaSemi = 0.5;
constexpr int kResetWaitMs = 250;

bool isPresetSlot(int32_t slot)
{
    return slot >= 0 && slot < kPresetSlots;
}

// A rectangle the update can scale to and from.
bool hasArea(const Rect4 &r)
{
    const double width = r[2] - r[0];
    const double height = r[3] - r[1];
    return std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0;
}

} // namespace

double ratioOf(AspectRatio ratio)
{
    switch (ratio) {
    case AspectRatio::R16x9:
        return 16.0 / 9.0;
    case AspectRatio::R16x10:
        return 1.6;
    case AspectRatio::Cine:
        return 2.35;
    case AspectRatio::R4x3:
        return 4.0 / 3.0;
    }
    return 1.0;
}

LayoutEditor::LayoutEditor(panoryx &model) : aconf(model)
{
    // The fetch holds the busy state like every exchange of the editor.
    if (!aconf.busy.run([this] { open(); }))
        crWarning("layout editor: not opened while another exchange runs");
}

void LayoutEditor::open()
{
    // The toggles as they are now are the baseline of Reset.
    aconf.tempToggleStereo = aconf.toggleStereo;
    aconf.tempToggleViewMode = aconf.toggleViewMode;

    if (!isPresetSlot(aconf.selectedVC)) {
        crWarning("layout editor: no preset selected (slot %d)", aconf.selectedVC);
        return;
    }
    // Every step and ratio is measured in the wall's pixels.
    if (aconf.wall_res.size() != 2 || !(aconf.wall_res[0] > 0) || !(aconf.wall_res[1] > 0)) {
        showDialog(QString::fromLatin1(kNoWallSize), QString::fromLatin1(kConfigurationError),
                   DialogButtons::Ok, DialogIcon::Error);
        return;
    }
    wall_ext = {aconf.wall_res[0], aconf.wall_res[1]};
    wallBorderRatio = wall_ext[0] / wall_ext[1];
    wallKnown_ = true;
    turboMode = false;
    step = moveStep(false);

    currentViewConfig = GetCurrentViewConfigCF();
    inputs = GetInputs(currentViewConfig.get());
    views = getViews();
    orig_views = views;
    if (activeView >= 0)
        InitBorderState();
}

LayoutEditor::~LayoutEditor() = default;

double LayoutEditor::moveStep(bool turbo) const
{
    return wall_ext[0] * (turbo ? kTurboStep : kMoveStep) / 1000;
}

double LayoutEditor::borderStep() const
{
    return wall_ext[0] * kBorderStep / 1000;
}

double LayoutEditor::borderWidthMax() const
{
    return wall_ext[0] * kBorderWidthMax / 1000;
}

double LayoutEditor::borderWidthFirst() const
{
    return wall_ext[0] * kBorderWidthFirst / 1000;
}

// ---------------------------------------------------------------- fetching

ChunkFileHandle LayoutEditor::GetCurrentViewConfigCF()
{
    const std::optional<std::string> name = askLoadedViewConfig(aconf);
    if (!name || name->empty()) {
        showDialog(QString::fromLatin1(kNoViewConfigName));
        return nullptr;
    }
    currentCalib = *name;
    const ServiceExchange exchange(aconf, CALVIEW);
    aconf.send_U4(CALVIEW, CalviewCommand::FetchViewConfig);
    aconf.send_str(CALVIEW, currentCalib.c_str());
    return ChunkFileHandle(aconf.read_ChunkFileNet(CALVIEW));
}

std::array<int16_t, 2> LayoutEditor::GetInputs(CRChunkFile_s *cf)
{
    std::array<int16_t, 2> codes{-1, -1};
    if (!cf)
        return codes;
    CRChunkBlock_s *calview = crChunkFileFindTypeID(cf, "calview", 0);
    if (!calview)
        return codes;
    uint32_t values[2] = {0, 0};
    if (crChunkBlockOptionAsUints(calview, "Inputs", values, 2) != 2) {
        showDialog(QString::fromLatin1(kBadInputs), QString::fromLatin1(kConfigurationError),
                   DialogButtons::Ok, DialogIcon::Error);
        return codes;
    }
    // "No view" is stored as the unsigned form of -1.
    codes = {static_cast<int16_t>(values[0]), static_cast<int16_t>(values[1])};
    return codes;
}

std::array<view_definition, 2> LayoutEditor::getViews()
{
    std::array<view_definition, 2> out;
    for (int v = 0; v < 2; ++v) {
        const std::vector<int32_t> ids = segmentIdsOfInput(inputs[size_t(v)], v);
        view_definition view(static_cast<int32_t>(ids.size()));
        for (size_t i = 0; i < ids.size(); ++i) {
            fb_segment &segment = view.segments[i];
            segment.id = ids[i];
            segment.cs = GetClipSpaceOfSegement(segment.id);
            segment.border = GetBorderOfSegement(segment.id);
            segment.border_color = GetBordercolorOfSegement(segment.id);
        }
        out[size_t(v)] = view;
    }
    // The editor starts on the secondary view when it has segments.
    activeView = -1;
    for (int v = 0; v < 2; ++v) {
        view_definition &view = out[size_t(v)];
        if (view.numSegments <= 0)
            continue;
        view.BR = GetBoundaryRectangle(view.segments, view.numSegments);
        view.AR = GetWallAspectRatioBR(view.BR);
        view.ARLock = true;
        activeView = v;
    }
    return out;
}

Rect4 LayoutEditor::readSegmentOption(int32_t segid, const char *option, const Rect4 &fallback,
                                      const char *invalidWarning)
{
    CRChunkBlock_s *block =
        currentViewConfig && segid >= 0
            ? crChunkFileFindTypeID(currentViewConfig.get(), "framebuffer", uint32_t(segid))
            : nullptr;
    if (!block) {
        crWarning("framebuffer block nicht gefunden!");
        return fallback;
    }
    Rect4 values{};
    if (crChunkBlockOptionAsDoubles(block, option, values.data(), 4) != 4) {
        crWarning("%s", invalidWarning);
        return fallback;
    }
    return values;
}

Rect4 LayoutEditor::GetClipSpaceOfSegement(int32_t segid)
{
    return readSegmentOption(segid, "clipspace", {0, 0, 1, 1}, "clipspace ungueltig!");
}

Rect4 LayoutEditor::GetBorderOfSegement(int32_t segid)
{
    return readSegmentOption(segid, "border", {-1, -1, -1, -1}, "border ungueltig!");
}

Rect4 LayoutEditor::GetBordercolorOfSegement(int32_t segid)
{
    return readSegmentOption(segid, "border_color", {1, 1, 1, 1}, "border_color ungueltig!");
}

void LayoutEditor::updateViewConfig()
{
    if (!currentViewConfig) {
        showDialog(QString::fromLatin1(kNoChunkfile));
        return;
    }
    CRChunkFile_s *file = currentViewConfig.get();
    for (const view_definition &view : views)
        for (const fb_segment &segment : view.segments) {
            if (segment.id < 0)
                continue;
            // A segment without its block keeps living in memory only.
            CRChunkBlock_s *block =
                crChunkFileFindTypeID(file, "framebuffer", uint32_t(segment.id));
            if (!block)
                continue;
            crChunkDoublesToBlockOption(block, "clipspace", segment.cs.data(), 4);
            crChunkDoublesToBlockOption(block, "border", segment.border.data(), 4);
            crChunkDoublesToBlockOption(block, "border_color", segment.border_color.data(), 4);
        }
    CRChunkBlock_s *calview = crChunkFileFindTypeID(file, "calview", 0);
    if (!calview) {
        calview = crChunkBlockCreateTypeID("calview", 0);
        crChunkFileAddBlock(file, calview);
    }
    const int32_t slot = aconf.selectedVC;
    const std::string description =
        isPresetSlot(slot) && aconf.Presets[slot] ? *aconf.Presets[slot] : std::string();
    crChunkStringToBlockOption(calview, "name", currentCalib.c_str());
    crChunkStringToBlockOption(calview, "description", description.c_str());
}

int32_t LayoutEditor::SetClipSpaceOfAllSegments()
{
    updateViewConfig();
    sendClipSpaces();
    return 0;
}

bool LayoutEditor::sendClipSpaces()
{
    const view_definition &view = active();
    const ServiceExchange exchange(aconf, CALVIEW);
    bool sent = aconf.send_U4(CALVIEW, CalviewCommand::SetClipSpaces);
    sent = aconf.send_U4(CALVIEW, static_cast<uint32_t>(view.numSegments)) && sent;
    for (const fb_segment &segment : view.segments) {
        // The renderer takes single precision; the file keeps double.
        const float clip[4] = {float(segment.cs[0]), float(segment.cs[1]), float(segment.cs[2]),
                               float(segment.cs[3])};
        sent = aconf.send_U4(CALVIEW, static_cast<uint32_t>(segment.id)) && sent;
        sent = aconf.send_U4(CALVIEW, 0) && sent;
        sent = aconf.send_V4F(CALVIEW, clip) && sent;
    }
    return sent;
}

void LayoutEditor::sendChunkFile(uint32_t command)
{
    if (!currentViewConfig)
        return;
    const ServiceExchange exchange(aconf, CALVIEW);
    aconf.send_U4(CALVIEW, command);
    aconf.send_ChunkFileNet(CALVIEW, currentViewConfig.get());
}

// ---------------------------------------------------------------- geometry

double LayoutEditor::GetWallAspectRatioBR(const Rect4 &BR) const
{
    return std::fabs(((BR[2] - BR[0]) * wall_ext[0]) / ((BR[3] - BR[1]) * wall_ext[1]));
}

void LayoutEditor::UpdateCS_AllSegments(const Rect4 &newBR)
{
    view_definition &view = active();
    const Rect4 BR = view.BR;
    const double sx = (newBR[2] - newBR[0]) / (BR[2] - BR[0]);
    const double sy = (newBR[3] - newBR[1]) / (BR[3] - BR[1]);
    for (fb_segment &segment : view.segments) {
        Rect4 n = NormalizeCS(segment.cs);
        n[0] = (n[0] - BR[0]) * sx + newBR[0];
        n[2] = (n[2] - BR[0]) * sx + newBR[0];
        n[1] = (n[1] - BR[1]) * sy + newBR[1];
        n[3] = (n[3] - BR[1]) * sy + newBR[1];
        segment.cs = DeNormalizeCS(n);
    }
}

bool LayoutEditor::UpdateView(const Rect4 &newBR)
{
    // The segments are scaled by the ratio of the new to the old size: a
    // rectangle without a positive width and height cannot be scaled to or
    // from.
    if (!hasArea(newBR) || !hasArea(active().BR)) {
        crWarning("layout editor: refused a view of %g x %g (it had %g x %g)", newBR[2] - newBR[0],
                  newBR[3] - newBR[1], active().BR[2] - active().BR[0],
                  active().BR[3] - active().BR[1]);
        return false;
    }
    // The same rectangle again (Reset) leaves the segments exactly as they
    // are: scaling by one through the wall coordinates would round them.
    if (newBR != active().BR)
        UpdateCS_AllSegments(newBR);
    SetClipSpaceOfAllSegments();
    active().BR = newBR;
    active().AR = GetWallAspectRatioBR(newBR);
    refresh();
    return true;
}

// ---------------------------------------------------------------- operations

void LayoutEditor::move(int dx, int dy)
{
    exchange([&] {
        Rect4 r = active().BR;
        r[0] += dx * step;
        r[2] += dx * step;
        r[1] += dy * step;
        r[3] += dy * step;
        // A view may leave the wall partly, never entirely.
        if (isInsideBR(r))
            UpdateView(r);
    });
}

void LayoutEditor::extend(ExtendDirection direction)
{
    exchange([&] {
        const view_definition &view = active();
        Rect4 r = view.BR; // the lower left corner stays
        switch (direction) {
        case ExtendDirection::Right:
        case ExtendDirection::Left:
            r[2] += direction == ExtendDirection::Right ? step : -step;
            if (view.ARLock)
                r[3] = r[1] + (r[2] - r[0]) / view.AR * wallBorderRatio;
            break;
        case ExtendDirection::Up:
        case ExtendDirection::Down:
            r[3] += direction == ExtendDirection::Up ? step : -step;
            if (view.ARLock)
                r[2] = r[0] + (r[3] - r[1]) * view.AR / wallBorderRatio;
            break;
        }
        if (isInsideBR(r))
            UpdateView(r);
    });
}

void LayoutEditor::setAspectRatio(AspectRatio ratio)
{
    exchange([&] {
        const double ar = ratioOf(ratio);
        Rect4 r = active().BR;
        r[3] = r[1] + (r[2] - r[0]) / ar * wallBorderRatio;
        if (!hasArea(r) || !hasArea(active().BR)) {
            crWarning("layout editor: refused the aspect ratio %g for a view without width", ar);
            return;
        }
        active().AR = ar;
        UpdateView(r);
    });
}

void LayoutEditor::toggleARLock()
{
    exchange([&] {
        active().ARLock = !active().ARLock;
        refresh();
    });
}

void LayoutEditor::fit(FitPosition position)
{
    exchange([&] {
        // Half the wall's width, vertically centred, at the view's aspect ratio.
        const double h = 0.25 / active().AR * wallBorderRatio;
        Rect4 r{0, 0, 1, 1};
        switch (position) {
        case FitPosition::Fullscreen:
            break;
        case FitPosition::Left:
            r = {0, 0.5 - h, 0.5, 0.5 + h};
            break;
        case FitPosition::Center:
            r = {0.25, 0.5 - h, 0.75, 0.5 + h};
            break;
        case FitPosition::Right:
            r = {0.5, 0.5 - h, 1, 0.5 + h};
            break;
        }
        UpdateView(r);
    });
}

void LayoutEditor::toggleTurbo()
{
    exchange([&] {
        turboMode = !turboMode;
        step = moveStep(turboMode);
        refresh();
    });
}

void LayoutEditor::selectView(int view)
{
    exchange([&] {
        if (hasSegments(view)) {
            activeView = view;
            // The Show button tells whether this view's segments have a border.
            InitBorderState();
        }
        refresh();
    });
}

// ---------------------------------------------------------------- borders

void LayoutEditor::InitBorderState()
{
    view_definition &view = active();
    view.showBorder = false;
    for (const fb_segment &segment : view.segments)
        for (double width : segment.border)
            if (width > 0)
                view.showBorder = true;
    refresh();
}

void LayoutEditor::UpdateBorders()
{
    view_definition &view = active();
    if (view.showBorder) {
        for (fb_segment &segment : view.segments) {
            if (view.borderWidth == 0)
                view.borderWidth = borderWidthFirst();
            const double w = view.borderWidth;
            segment.border = {w, view.AR * w, w, view.AR * w};
            segment.border_color[3] = view.borderAlpha;
        }
    } else {
        for (fb_segment &segment : view.segments)
            segment.border = {-1, -1, -1, -1};
    }
    updateViewConfig();
    sendChunkFile(CalviewCommand::ShowBorders);
}

void LayoutEditor::toggleShowBorder()
{
    exchange([&] {
        active().showBorder = !active().showBorder;
        UpdateBorders();
        refresh();
    });
}

void LayoutEditor::borderWidthPlus()
{
    exchange([&] {
        active().borderWidth = std::min(active().borderWidth + borderStep(), borderWidthMax());
        UpdateBorders();
        refresh();
    });
}

void LayoutEditor::borderWidthMinus()
{
    exchange([&] {
        active().borderWidth = std::max(active().borderWidth - borderStep(), borderStep());
        UpdateBorders();
        refresh();
    });
}

void LayoutEditor::borderAlphaPlus()
{
    exchange([&] {
        active().borderAlpha = std::max(active().borderAlpha - kAlphaStep, kAlphaMin);
        UpdateBorders();
        refresh();
    });
}

void LayoutEditor::borderAlphaMinus()
{
    exchange([&] {
        active().borderAlpha = std::min(active().borderAlpha + kAlphaStep, kAlphaMax);
        UpdateBorders();
        refresh();
    });
}

void LayoutEditor::borderAlphaSemi()
{
    exchange([&] {
        active().borderAlpha = kAlphaSemi;
        UpdateBorders();
        refresh();
    });
}

void LayoutEditor::setBorderColor(int red, int green, int blue)
{
    exchange([&] {
        view_definition &view = active();
        for (fb_segment &segment : view.segments)
            segment.border_color = {red / 255.0, green / 255.0, blue / 255.0, view.borderAlpha};
        UpdateBorders();
        refresh();
    });
}

// ---------------------------------------------------------------- viewing mode

void LayoutEditor::toggleStereoMode()
{
    exchange([&] {
        IsStereo = !IsStereo;
        updateViewConfigToggle(aconf, IsStereo, IsDynamic, false);
        aconf.togglesAreTemp = 1;
        refresh();
    });
}

void LayoutEditor::toggleDynamicMode()
{
    exchange([&] {
        IsDynamic = !IsDynamic;
        updateViewConfigToggle(aconf, IsStereo, IsDynamic, false);
        aconf.togglesAreTemp = 1;
        refresh();
    });
}

void LayoutEditor::flipEyes()
{
    exchange([&] {
        const int32_t slot = aconf.selectedVC;
        if (slot < 0 || size_t(slot) >= aconf.toggleStereo.size())
            return;
        switchEyes(aconf);
        int32_t &swapped = aconf.toggleStereo[size_t(slot)];
        swapped = swapped == 0 ? 1 : 0;
        updateStereoToggle(aconf, false);
        aconf.togglesAreTemp = 1;
        refresh();
    });
}

bool LayoutEditor::eyesSwapped() const
{
    const int32_t slot = aconf.selectedVC;
    return slot >= 0 && size_t(slot) < aconf.toggleStereo.size() &&
           aconf.toggleStereo[size_t(slot)] != 0;
}

// ---------------------------------------------------------------- Save, Reset

bool LayoutEditor::save(const std::string &description)
{
    bool saved = false;
    exchange([&] { saved = store(description); });
    return saved;
}

bool LayoutEditor::store(const std::string &description)
{
    if (aconf.SavePresetsPIN != kNoPin) {
        if (!askPin) {
            crWarning("layout editor: no PIN dialog, the layout is not saved");
            return false;
        }
        if (!askPin(aconf.SavePresetsPIN))
            return false;
    }

    // The preset's viewing mode, eye swap and name reach calinput.cfg only
    // after the layout has reached the renderer, never without it.
    const int32_t slot = aconf.selectedVC;
    const std::optional<std::string> previousName = aconf.Presets[slot];
    updateViewConfigToggle(aconf, IsStereo, IsDynamic, false);
    updateStereoToggle(aconf, false);
    if (!description.empty())
        aconf.Presets[slot] = description;
    updateCurrentViewConfigDescriptions(aconf, false);

    updateViewConfig();
    // A file sent without its command word would be read as a command: the
    // store counts only when both went out, on one connection.
    bool stored = false;
    {
        const ServiceExchange exchange(aconf, CALVIEW);
        stored = aconf.send_U4(CALVIEW, CalviewCommand::StoreViewConfig) &&
                 aconf.send_ChunkFileNet(CALVIEW, currentViewConfig.get());
    }
    if (!stored) {
        // Nothing is stored: the preset keeps its name, and the mode and eye
        // swap stay a preview that the next preset click drops.
        aconf.Presets[slot] = previousName;
        updateCurrentViewConfigDescriptions(aconf, false);
        showDialog(QString::fromLatin1(kStoreFailedText), QStringLiteral("Error"),
                   DialogButtons::Ok, DialogIcon::Error);
        if (onClose)
            onClose();
        return true;
    }

    orig_views = views;
    applyToggles(aconf.toggleStereo, aconf.toggleViewMode);
    if (updateCurrentViewConfigDescriptions(aconf, true))
        showDialog(QString::fromLatin1(kStoredText), QStringLiteral("Success"), DialogButtons::Ok,
                   DialogIcon::Information);
    else
        showDialog(QString::fromLatin1(kStoredNotWrittenText), QStringLiteral("Error"),
                   DialogButtons::Ok, DialogIcon::Error);
    if (onClose)
        onClose();
    return true;
}

void LayoutEditor::applyToggles(const std::vector<int32_t> &stereo,
                                const std::vector<int32_t> &modes)
{
    // Copies first: the arguments may be the model's own lists.
    const std::vector<int32_t> stereoCopy = stereo;
    const std::vector<int32_t> modesCopy = modes;
    aconf.toggleStereo = stereoCopy;
    aconf.toggleViewMode = modesCopy;
    aconf.tempToggleStereo = stereoCopy;
    aconf.tempToggleViewMode = modesCopy;
    aconf.togglesAreTemp = 0;
}

void LayoutEditor::reset()
{
    const bool done = exchange([&] {
        const bool wasSwapped = eyesSwapped();
        applyToggles(aconf.tempToggleStereo, aconf.tempToggleViewMode);

        aconf.send_U4(CALVIEW, CalviewCommand::RestoreViewConfig);
        views = orig_views;
        UpdateView(active().BR);
        // The borders as they were at opening (a border recomputed from the
        // editor's width would replace the stored one).
        updateViewConfig();
        sendChunkFile(CalviewCommand::ShowBorders);
        InitBorderState();
        updateViewConfig();
        refresh();

        // The wall shows the preset's viewing mode and eyes of the baseline again.
        if (eyesSwapped() != wasSwapped)
            switchEyes(aconf);
        doViewModeSwitch(aconf, false);
    });
    // The renderer settles before the next change: input stays held meanwhile.
    if (done)
        aconf.busy.holdFor(kResetWaitMs);
}

// ---------------------------------------------------------------- refresh

void LayoutEditor::refresh()
{
    if (activeView < 0)
        return;
    // Borders are for single-segment views only.
    if (!borderAllowed())
        active().showBorder = false;
    const int32_t slot = aconf.selectedVC;
    if (slot >= 0 && size_t(slot) < aconf.toggleViewMode.size()) {
        switch (aconf.toggleViewMode[size_t(slot)]) {
        case 0:
            IsStereo = true;
            IsDynamic = false;
            break;
        case 1:
            IsStereo = true;
            IsDynamic = true;
            break;
        case 2:
            IsStereo = false;
            IsDynamic = false;
            break;
        case 3:
            IsStereo = false;
            IsDynamic = true;
            break;
        default:
            break;
        }
    }
    if (onRefresh)
        onRefresh();
}

bool LayoutEditor::matchesAspectRatio(AspectRatio ratio) const
{
    return activeView >= 0 && std::fabs(ratioOf(ratio) - active().AR) < kRatioMatch;
}

std::optional<AspectRatio> LayoutEditor::highlightedAspectRatio() const
{
    for (AspectRatio ratio :
         {AspectRatio::R16x9, AspectRatio::R16x10, AspectRatio::Cine, AspectRatio::R4x3})
        if (matchesAspectRatio(ratio))
            return ratio;
    return std::nullopt;
}

bool LayoutEditor::borderAllowed() const
{
    return activeView >= 0 && active().numSegments <= 1;
}

bool LayoutEditor::busy() const
{
    return aconf.busy.busy();
}

bool LayoutEditor::exchange(const std::function<void()> &operation)
{
    // Nothing to work on, or another exchange lets events through: dropped.
    return activeView >= 0 && aconf.busy.run(operation);
}

bool LayoutEditor::hasSegments(int view) const
{
    return (view == 0 || view == 1) && views[size_t(view)].numSegments > 0;
}

} // namespace Tessary
