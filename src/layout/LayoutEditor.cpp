/*
 * Edits where the segments of two views sit on a wall and how their borders look, and sends each
 * change to a renderer. Loading asks the renderer for the current view configuration file, reads
 * the input codes and each segment's clip space, border and border colour into two view
 * definitions, and keeps a copy as the Reset baseline. Moves, extends, fits and ratio changes
 * build a new bounding rectangle for the active view; UpdateView rescales every segment into it
 * and sends the clip spaces, while border changes are written into the file and sent whole. Each
 * operation runs as an exchange started through start(), which refuses until load has run and
 * while aconf.busy is held. Save sends the file with a store command and only then commits the
 * toggles and preset name; Reset has the renderer restore its configuration and returns views and
 * toggles to the baseline.
 */
#include "LayoutEditor.h"

#include "PresetToggles.h"

#include <DialogService.h>
#include <ServiceCommands.h>
#include <Utilities.h>
#include <panoryx.h>

#include <QObject>

#include <algorithm>
#include <cmath>
#include <utility>

namespace Tessary {

namespace {

constexpr const char *kConfigurationError = "Configuration error";
constexpr const char *kNoWallSize =
    "The configuration file gives no wall resolution (\"wall_res\" in the \"config\" block).\n\n"
    "The layout cannot be edited without it.";

// Steps in thousandths of the wall's horizontal resolution.
constexpr double kMoveStep = 0.0001;
// The turbo step is twenty times the normal move step.
constexpr double kTurboStep = 0.002;
constexpr double kBorderStep = 0.0001;
// The widest border is one hundred border steps; the first border shown is ten.
constexpr double kBorderWidthMax = 0.01;
constexpr double kBorderWidthFirst = 0.001;
// Single-precision constants, as the renderer's tools use them.
constexpr double kAlphaStep = double(0.025f);
// Tolerance under which the active view's ratio counts as one of the preset ratios.
constexpr double kRatioMatch = double(0.01f);
constexpr double kAlphaMin = 0.1;
constexpr double kAlphaMax = 1.0;
constexpr double kAlphaSemi = 0.5;
// Milliseconds Reset waits after its last switch while the exchange keeps input held.
constexpr int kResetWaitMs = 250;

bool isPresetSlot(int32_t slot)
{
    // Valid preset slots run from 0 to kPresetSlots - 1.
    return slot >= 0 && slot < kPresetSlots;
}

// A rectangle the update can scale to and from.
bool hasArea(const Rect4 &r)
{
    const double width = r[2] - r[0];
    const double height = r[3] - r[1];
    // The finiteness checks also reject NaN and infinite edges, which a plain positive test would
    // let through as width.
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
    // Reached only by a value outside the four listed ratios.
    return 1.0;
}

ChunkFileHandle adoptChunkFile(CRChunkFile_s *file)
{
    // The deleter frees only a non-null file, so an empty handle needs no special case.
    return ChunkFileHandle(file, [](CRChunkFile_s *f) {
        if (f)
            crChunkFileFree(f);
    });
}

// owner_ is the owner every exchange of this editor is started with.
LayoutEditor::LayoutEditor(panoryx &model) : aconf(model), owner_(std::make_unique<QObject>()) {}

exchange::Task<void> LayoutEditor::load()
{
    // The toggles as they are now are the baseline of Reset.
    aconf.tempToggleStereo = aconf.toggleStereo;
    aconf.tempToggleViewMode = aconf.toggleViewMode;
    struct Loaded {
        bool &flag;
        // The destructor marks the editor as loaded on every way out of load, including the early
        // returns below.
        ~Loaded() { flag = true; }
    } loaded{loaded_};

    // Without a valid slot no views are read and the editor stays without an active view.
    if (!isPresetSlot(aconf.selectedVC)) {
        crWarning("layout editor: no preset selected (slot %d)", aconf.selectedVC);
        co_return;
    }
    // Every step and ratio is measured in the wall's pixels.
    if (aconf.wall_res.size() != 2 || !(aconf.wall_res[0] > 0) || !(aconf.wall_res[1] > 0)) {
        co_await exchange::ask(QString::fromLatin1(kNoWallSize),
                               QString::fromLatin1(kConfigurationError), DialogButtons::Ok,
                               DialogIcon::Error);
        co_return;
    }
    wall_ext = {aconf.wall_res[0], aconf.wall_res[1]};
    // Width over height of the wall in pixels, e.g. 3840 x 1080 gives 3.556; it turns heights into
    // the aspect ratios of wall pixels.
    wallBorderRatio = wall_ext[0] / wall_ext[1];
    turboMode = false;
    step = moveStep(false);

    currentViewConfig = co_await GetCurrentViewConfigCF();
    bool malformed = false;
    inputs = GetInputs(currentViewConfig.get(), malformed);
    // Malformed input codes are reported, but loading goes on with both codes at -1.
    if (malformed)
        co_await exchange::ask(QString::fromLatin1(kBadInputs),
                               QString::fromLatin1(kConfigurationError), DialogButtons::Ok,
                               DialogIcon::Error);
    views = getViews();
    // The Reset baseline: a later successful Save replaces it.
    orig_views = views;
    wallKnown_ = true;
    // getViews has set activeView; with no segments in either view it stays -1 and no border state
    // is built.
    if (activeView >= 0)
        InitBorderState();
}

LayoutEditor::~LayoutEditor()
{
    // The running exchange ends here, before the state it works on.
    owner_.reset();
}

bool LayoutEditor::open(std::function<void()> whenLoaded)
{
    // Returns whether the exchange started; whenLoaded runs after load, even when load returned
    // early.
    return exchange::startHolding(aconf.busy, owner_.get(), loadThen(std::move(whenLoaded)));
}

exchange::Task<void> LayoutEditor::loadThen(std::function<void()> whenLoaded)
{
    co_await load();
    if (whenLoaded)
        whenLoaded();
}

bool LayoutEditor::start(exchange::Task<void> operation)
{
    // Nothing to work on, or another exchange runs: dropped.
    return opened() && exchange::startHolding(aconf.busy, owner_.get(), std::move(operation));
}

double LayoutEditor::moveStep(bool turbo) const
{
    // Example: a 3840-pixel-wide wall gives 3840 * 0.0001 / 1000 = 0.000384 per normal step.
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

exchange::Task<ChunkFileHandle> LayoutEditor::GetCurrentViewConfigCF()
{
    panoryx *m = &aconf;
    // The lambdas run on the device and capture the model pointer, not the editor.
    auto askName = [m] { return askLoadedViewConfig(*m); };
    const std::optional<std::string> name =
        co_await exchange::onDevice(aconf.device, rendererName(aconf), askName);
    // An empty name is treated like no answer: the file handle stays null and every later write to
    // the file fails.
    if (!name || name->empty()) {
        co_await exchange::ask(QString::fromLatin1(kNoViewConfigName));
        co_return nullptr;
    }
    // The name is kept to be written back as the calview block's name.
    currentCalib = *name;
    auto fetch = [m, name = *name] {
        const ServiceExchange exchange(*m, CALVIEW);
        // The command word goes first, then the name, then the file is read back on the same
        // exchange.
        m->send_U4(CALVIEW, CalviewCommand::FetchViewConfig);
        m->send_str(CALVIEW, name.c_str());
        return adoptChunkFile(m->read_ChunkFileNet(CALVIEW));
    };
    co_return co_await exchange::onDevice(aconf.device, rendererName(aconf), fetch);
}

std::array<int16_t, 2> LayoutEditor::GetInputs(CRChunkFile_s *cf, bool &malformed)
{
    // Both codes stay -1 when there is no file or no calview block.
    std::array<int16_t, 2> codes{-1, -1};
    malformed = false;
    if (!cf)
        return codes;
    CRChunkBlock_s *calview = crChunkFileFindTypeID(cf, "calview", 0);
    if (!calview)
        return codes;
    uint32_t values[2] = {0, 0};
    // Anything other than exactly two values marks the inputs malformed.
    if (crChunkBlockOptionAsUints(calview, "Inputs", values, 2) != 2) {
        malformed = true;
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
    // The later view with segments wins, so view 1 is active when it has segments, otherwise view
    // 0, otherwise none.
    for (int v = 0; v < 2; ++v) {
        view_definition &view = out[size_t(v)];
        if (view.numSegments <= 0)
            continue;
        // The bounding rectangle and its wall-pixel ratio are derived from the segments, and the
        // ratio starts locked.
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
    // A null file or a negative id finds no block and yields the fallback with a warning.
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
    // The fallback is the whole clip space from 0 to 1.
    return readSegmentOption(segid, "clipspace", {0, 0, 1, 1}, "clipspace ungueltig!");
}

Rect4 LayoutEditor::GetBorderOfSegement(int32_t segid)
{
    // -1 on every side is the value that means no border.
    return readSegmentOption(segid, "border", {-1, -1, -1, -1}, "border ungueltig!");
}

Rect4 LayoutEditor::GetBordercolorOfSegement(int32_t segid)
{
    // The fallback colour is white and opaque.
    return readSegmentOption(segid, "border_color", {1, 1, 1, 1}, "border_color ungueltig!");
}

bool LayoutEditor::updateViewConfig()
{
    if (!currentViewConfig)
        return false;
    CRChunkFile_s *file = currentViewConfig.get();
    for (const view_definition &view : views)
        for (const fb_segment &segment : view.segments) {
            // Segments with a negative id are never written.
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
        // A missing calview block is created so the name and description always have a place.
        calview = crChunkBlockCreateTypeID("calview", 0);
        crChunkFileAddBlock(file, calview);
    }
    const int32_t slot = aconf.selectedVC;
    // An invalid slot or an unnamed preset gives an empty description.
    const std::string description =
        isPresetSlot(slot) && aconf.Presets[slot] ? *aconf.Presets[slot] : std::string();
    crChunkStringToBlockOption(calview, "name", currentCalib.c_str());
    crChunkStringToBlockOption(calview, "description", description.c_str());
    return true;
}

exchange::Task<void> LayoutEditor::noChunkfileBox()
{
    co_await exchange::ask(QString::fromLatin1(kNoChunkfile));
}

exchange::Task<int32_t> LayoutEditor::SetClipSpaceOfAllSegments()
{
    // The clip spaces are still sent, since they come from the views and not from the file.
    if (!updateViewConfig())
        co_await noChunkfileBox();
    co_await sendClipSpaces();
    co_return 0;
}

exchange::Task<bool> LayoutEditor::sendClipSpaces()
{
    struct Clip {
        uint32_t id;
        float cs[4];
    };
    std::vector<Clip> clips;
    // Only the active view's segments are sent.
    for (const fb_segment &segment : active().segments)
        // The renderer takes single precision; the file keeps double.
        clips.push_back({static_cast<uint32_t>(segment.id),
                         {float(segment.cs[0]), float(segment.cs[1]), float(segment.cs[2]),
                          float(segment.cs[3])}});
    const auto count = static_cast<uint32_t>(active().numSegments);
    panoryx *m = &aconf;
    auto send = [m, count, clips = std::move(clips)] {
        const ServiceExchange exchange(*m, CALVIEW);
        // Each send is called before the && test, so every word is still attempted after a
        // failure, and the result is false if any failed.
        bool sent = m->send_U4(CALVIEW, CalviewCommand::SetClipSpaces);
        sent = m->send_U4(CALVIEW, count) && sent;
        for (const Clip &clip : clips) {
            sent = m->send_U4(CALVIEW, clip.id) && sent;
            // Each segment goes out as its id, a zero word, then its four clip values.
            sent = m->send_U4(CALVIEW, 0) && sent;
            sent = m->send_V4F(CALVIEW, clip.cs) && sent;
        }
        return sent;
    };
    co_return co_await exchange::onDevice(aconf.device, rendererName(aconf), send);
}

exchange::Task<bool> LayoutEditor::sendChunkFile(uint32_t command)
{
    if (!currentViewConfig)
        co_return false;
    panoryx *m = &aconf;
    // The file is not changed while the step runs (the exchange waits for
    // it), and a closed editor leaves it to the job.
    auto send = [m, command, file = currentViewConfig] {
        const ServiceExchange exchange(*m, CALVIEW);
        // The && stops the file from being sent when its command word did not go out.
        return m->send_U4(CALVIEW, command) && m->send_ChunkFileNet(CALVIEW, file.get());
    };
    co_return co_await exchange::onDevice(aconf.device, rendererName(aconf), send);
}

exchange::Task<void> LayoutEditor::swapEyes()
{
    panoryx *m = &aconf;
    auto swap = [m] { switchEyes(*m); };
    co_await exchange::onDevice(aconf.device, rendererName(aconf), swap);
}

exchange::Task<void> LayoutEditor::switchViewMode()
{
    // The switch needs a slot to take the mode from.
    const int32_t slot = aconf.selectedVC;
    // Without a slot inside the mode list, no switch is requested.
    if (slot >= 0 && size_t(slot) < aconf.toggleViewMode.size())
        co_await viewModeSwitch(aconf, false);
}

// ---------------------------------------------------------------- geometry

double LayoutEditor::GetWallAspectRatioBR(const Rect4 &BR) const
{
    // Example: BR from 0 to 0.5 wide and 0 to 1 high on a 3840 x 1080 wall gives 0.5 * 3840 / 1080
    // = 1.778; fabs keeps the ratio positive for a reversed rectangle.
    return std::fabs(((BR[2] - BR[0]) * wall_ext[0]) / ((BR[3] - BR[1]) * wall_ext[1]));
}

void LayoutEditor::UpdateCS_AllSegments(const Rect4 &newBR)
{
    view_definition &view = active();
    const Rect4 BR = view.BR;
    // Factors of new to old size; the old rectangle must have area, which UpdateView checks before
    // calling.
    const double sx = (newBR[2] - newBR[0]) / (BR[2] - BR[0]);
    const double sy = (newBR[3] - newBR[1]) / (BR[3] - BR[1]);
    for (fb_segment &segment : view.segments) {
        Rect4 n = NormalizeCS(segment.cs);
        // Each edge keeps its relative place: old BR 0 to 1, new 0.25 to 0.75 gives sx 0.5, so an
        // edge at 1 moves to 0.75.
        n[0] = (n[0] - BR[0]) * sx + newBR[0];
        n[2] = (n[2] - BR[0]) * sx + newBR[0];
        n[1] = (n[1] - BR[1]) * sy + newBR[1];
        n[3] = (n[3] - BR[1]) * sy + newBR[1];
        segment.cs = DeNormalizeCS(n);
    }
}

exchange::Task<bool> LayoutEditor::UpdateView(Rect4 newBR)
{
    // The segments are scaled by the ratio of the new to the old size: a
    // rectangle without a positive width and height cannot be scaled to or
    // from.
    if (!hasArea(newBR) || !hasArea(active().BR)) {
        crWarning("layout editor: refused a view of %g x %g (it had %g x %g)", newBR[2] - newBR[0],
                  newBR[3] - newBR[1], active().BR[2] - active().BR[0],
                  active().BR[3] - active().BR[1]);
        co_return false;
    }
    // The same rectangle again (Reset) leaves the segments exactly as they
    // are: scaling by one through the wall coordinates would round them.
    if (newBR != active().BR)
        UpdateCS_AllSegments(newBR);
    // Both the rectangle and its ratio are stored before sending, so the sent segments and the
    // shown ratio agree.
    active().BR = newBR;
    active().AR = GetWallAspectRatioBR(newBR);
    co_await SetClipSpaceOfAllSegments();
    refresh();
    co_return true;
}

// ---------------------------------------------------------------- operations

exchange::Task<void> LayoutEditor::move(int dx, int dy)
{
    Rect4 r = active().BR;
    // The step is in the rectangle's own units, so it moves all four edges by the same amount.
    r[0] += dx * step;
    r[2] += dx * step;
    r[1] += dy * step;
    r[3] += dy * step;
    // A view may leave the wall partly, never entirely.
    if (isInsideBR(r))
        co_await UpdateView(r);
}

exchange::Task<void> LayoutEditor::extend(ExtendDirection direction)
{
    const view_definition &view = active();
    Rect4 r = view.BR; // the lower left corner stays
    switch (direction) {
    case ExtendDirection::Right:
    case ExtendDirection::Left:
        // With the lock on, the top edge follows the width: width 0.5, AR 1.778 and wall ratio
        // 3.556 give a height of 1.0.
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
        co_await UpdateView(r);
}

exchange::Task<void> LayoutEditor::setAspectRatio(AspectRatio ratio)
{
    const double ar = ratioOf(ratio);
    Rect4 r = active().BR;
    // The width and the bottom edge stay; only the top edge moves to give the new ratio.
    r[3] = r[1] + (r[2] - r[0]) / ar * wallBorderRatio;
    // The check comes before AR is assigned, so a refused ratio leaves the view unchanged.
    if (!hasArea(r) || !hasArea(active().BR)) {
        crWarning("layout editor: refused the aspect ratio %g for a view without width", ar);
        co_return;
    }
    active().AR = ar;
    co_await UpdateView(r);
}

exchange::Task<void> LayoutEditor::toggleARLock()
{
    active().ARLock = !active().ARLock;
    refresh();
    co_return;
}

exchange::Task<void> LayoutEditor::fit(FitPosition position)
{
    // Half the wall's width, vertically centred, at the view's aspect ratio.
    const double h = 0.25 / active().AR * wallBorderRatio;
    Rect4 r{0, 0, 1, 1};
    switch (position) {
    case FitPosition::Fullscreen:
        // Fullscreen ignores the view's ratio; UpdateView recomputes AR from the rectangle.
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
    co_await UpdateView(r);
}

exchange::Task<void> LayoutEditor::toggleTurbo()
{
    turboMode = !turboMode;
    // The step is recomputed here, since every move reads step and not turboMode.
    step = moveStep(turboMode);
    refresh();
    co_return;
}

exchange::Task<void> LayoutEditor::selectView(int view)
{
    // Choosing a view without segments only refreshes.
    if (hasSegments(view)) {
        activeView = view;
        // The Show button tells whether this view's segments have a border.
        InitBorderState();
    }
    refresh();
    co_return;
}

// ---------------------------------------------------------------- borders

void LayoutEditor::InitBorderState()
{
    view_definition &view = active();
    // The button shows a border when any side of any segment has a positive width.
    view.showBorder = false;
    for (const fb_segment &segment : view.segments)
        for (double width : segment.border)
            if (width > 0)
                view.showBorder = true;
    refresh();
}

exchange::Task<void> LayoutEditor::UpdateBorders()
{
    view_definition &view = active();
    if (view.showBorder) {
        for (fb_segment &segment : view.segments) {
            // A view shown with a border for the first time starts at ten border steps.
            if (view.borderWidth == 0)
                view.borderWidth = borderWidthFirst();
            const double w = view.borderWidth;
            // The second and fourth sides are scaled by the view's ratio.
            segment.border = {w, view.AR * w, w, view.AR * w};
            // The border's alpha lives in the colour's fourth component.
            segment.border_color[3] = view.borderAlpha;
        }
    } else {
        for (fb_segment &segment : view.segments)
            segment.border = {-1, -1, -1, -1};
    }
    if (!updateViewConfig())
        co_await noChunkfileBox();
    // Borders go out in the whole file; without a file the send returns false.
    co_await sendChunkFile(CalviewCommand::ShowBorders);
}

exchange::Task<void> LayoutEditor::toggleShowBorder()
{
    active().showBorder = !active().showBorder;
    co_await UpdateBorders();
    refresh();
}

exchange::Task<void> LayoutEditor::borderWidthPlus()
{
    // Grows by one step, capped at the maximum width.
    active().borderWidth = std::min(active().borderWidth + borderStep(), borderWidthMax());
    co_await UpdateBorders();
    refresh();
}

exchange::Task<void> LayoutEditor::borderWidthMinus()
{
    // Shrinks by one step, never below one step.
    active().borderWidth = std::max(active().borderWidth - borderStep(), borderStep());
    co_await UpdateBorders();
    refresh();
}

exchange::Task<void> LayoutEditor::borderAlphaPlus()
{
    // Lowers the stored alpha by one step, not below kAlphaMin.
    active().borderAlpha = std::max(active().borderAlpha - kAlphaStep, kAlphaMin);
    co_await UpdateBorders();
    refresh();
}

exchange::Task<void> LayoutEditor::borderAlphaMinus()
{
    // Raises the stored alpha by one step, up to kAlphaMax.
    active().borderAlpha = std::min(active().borderAlpha + kAlphaStep, kAlphaMax);
    co_await UpdateBorders();
    refresh();
}

exchange::Task<void> LayoutEditor::borderAlphaSemi()
{
    active().borderAlpha = kAlphaSemi;
    co_await UpdateBorders();
    refresh();
}

exchange::Task<void> LayoutEditor::setBorderColor(int red, int green, int blue)
{
    view_definition &view = active();
    for (fb_segment &segment : view.segments)
        segment.border_color = {red / 255.0, green / 255.0, blue / 255.0, view.borderAlpha};
    co_await UpdateBorders();
    refresh();
}

// ---------------------------------------------------------------- viewing mode

exchange::Task<void> LayoutEditor::toggleStereoMode()
{
    IsStereo = !IsStereo;
    updateViewConfigToggle(aconf, IsStereo, IsDynamic, false);
    // Marks the changed toggles as a preview not yet saved.
    aconf.togglesAreTemp = 1;
    co_await switchViewMode();
    refresh();
}

exchange::Task<void> LayoutEditor::toggleDynamicMode()
{
    IsDynamic = !IsDynamic;
    updateViewConfigToggle(aconf, IsStereo, IsDynamic, false);
    aconf.togglesAreTemp = 1;
    co_await switchViewMode();
    refresh();
}

exchange::Task<void> LayoutEditor::flipEyes()
{
    const int32_t slot = aconf.selectedVC;
    if (slot < 0 || size_t(slot) >= aconf.toggleStereo.size())
        co_return;
    int32_t &swapped = aconf.toggleStereo[size_t(slot)];
    // Any non-zero value counts as swapped and becomes 0.
    swapped = swapped == 0 ? 1 : 0;
    updateStereoToggle(aconf, false);
    aconf.togglesAreTemp = 1;
    co_await swapEyes();
    refresh();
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
    // The PIN is asked before the exchange, while nothing waits on a device.
    if (!opened() || busy())
        return false;
    if (aconf.SavePresetsPIN != kNoPin) {
        if (!askPin) {
            crWarning("layout editor: no PIN dialog, the layout is not saved");
            return false;
        }
        // A refused PIN returns false without starting anything.
        if (!askPin(aconf.SavePresetsPIN))
            return false;
    }
    // Returns false when the editor is not opened or another exchange runs.
    return start(store(description));
}

exchange::Task<void> LayoutEditor::store(std::string description)
{
    // The preset's viewing mode, eye swap and name reach calinput.cfg only
    // after the layout has reached the renderer, never without it.
    const int32_t slot = aconf.selectedVC;
    // Kept so the preset name can be put back if the store fails.
    const std::optional<std::string> previousName = aconf.Presets[slot];
    // The toggles are applied and the mode switched before the file is written, so the stored file
    // carries the new description.
    updateViewConfigToggle(aconf, IsStereo, IsDynamic, false);
    co_await switchViewMode();
    updateStereoToggle(aconf, false);
    if (!description.empty())
        aconf.Presets[slot] = description;
    updateCurrentViewConfigDescriptions(aconf, false);

    if (!updateViewConfig())
        co_await noChunkfileBox();
    // A file sent without its command word would be read as a command: the
    // store counts only when both went out, on one connection.
    const bool stored = co_await sendChunkFile(CalviewCommand::StoreViewConfig);
    // On failure the baseline views stay as they were, so Reset still returns to the last stored
    // layout.
    if (!stored) {
        // Nothing is stored: the preset keeps its name, and the mode and eye
        // swap stay a preview that the next preset click drops.
        aconf.Presets[slot] = previousName;
        updateCurrentViewConfigDescriptions(aconf, false);
        co_await exchange::ask(QString::fromLatin1(kStoreFailedText), QStringLiteral("Error"),
                               DialogButtons::Ok, DialogIcon::Error);
        if (onClose)
            onClose();
        co_return;
    }

    // The stored layout becomes the new Reset baseline.
    orig_views = views;
    // The current toggles become the baseline and stop being a preview.
    applyToggles(aconf.toggleStereo, aconf.toggleViewMode);
    // The success dialog depends on whether the descriptions could be written.
    if (updateCurrentViewConfigDescriptions(aconf, true))
        co_await exchange::ask(QString::fromLatin1(kStoredText), QStringLiteral("Success"),
                               DialogButtons::Ok, DialogIcon::Information);
    else
        co_await exchange::ask(QString::fromLatin1(kStoredNotWrittenText), QStringLiteral("Error"),
                               DialogButtons::Ok, DialogIcon::Error);
    if (onClose)
        onClose();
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

exchange::Task<void> LayoutEditor::reset()
{
    // Read before the baseline toggles are restored, to compare afterwards.
    const bool wasSwapped = eyesSwapped();
    applyToggles(aconf.tempToggleStereo, aconf.tempToggleViewMode);

    panoryx *m = &aconf;
    auto restore = [m] {
        const ServiceExchange exchange(*m, CALVIEW);
        // The renderer is told to go back to its stored configuration before the views are
        // restored here.
        m->send_U4(CALVIEW, CalviewCommand::RestoreViewConfig);
    };
    co_await exchange::onDevice(aconf.device, rendererName(aconf), restore);
    views = orig_views;
    // The same rectangle again leaves the segments unscaled; this resends their clip spaces.
    co_await UpdateView(active().BR);
    // The borders as they were at opening (a border recomputed from the
    // editor's width would replace the stored one).
    if (!updateViewConfig())
        co_await noChunkfileBox();
    co_await sendChunkFile(CalviewCommand::ShowBorders);
    // showBorder is rebuilt from the restored borders, then the file is written again.
    InitBorderState();
    if (!updateViewConfig())
        co_await noChunkfileBox();
    refresh();

    // The wall shows the preset's viewing mode and eyes of the baseline again.
    if (eyesSwapped() != wasSwapped)
        co_await swapEyes();
    co_await switchViewMode();
    // The renderer settles before the next change: input stays held meanwhile.
    co_await exchange::pause(kResetWaitMs);
}

// ---------------------------------------------------------------- refresh

void LayoutEditor::refresh()
{
    // Without an active view nothing happens, not even onRefresh.
    if (activeView < 0)
        return;
    // Borders are for single-segment views only.
    if (!borderAllowed())
        active().showBorder = false;
    const int32_t slot = aconf.selectedVC;
    if (slot >= 0 && size_t(slot) < aconf.toggleViewMode.size()) {
        // Mode 0 is stereo static, 1 stereo dynamic, 2 mono static, 3 mono dynamic; other values
        // leave both flags.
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
    // Example: an AR of 1.77 is 0.0078 from 16:9 and matches.
    return activeView >= 0 && std::fabs(ratioOf(ratio) - active().AR) < kRatioMatch;
}

std::optional<AspectRatio> LayoutEditor::highlightedAspectRatio() const
{
    // The four ratios lie more than 0.02 apart, so at most one can match.
    for (AspectRatio ratio :
         {AspectRatio::R16x9, AspectRatio::R16x10, AspectRatio::Cine, AspectRatio::R4x3})
        if (matchesAspectRatio(ratio))
            return ratio;
    return std::nullopt;
}

bool LayoutEditor::borderAllowed() const
{
    // Views with more than one segment cannot show a border.
    return activeView >= 0 && active().numSegments <= 1;
}

bool LayoutEditor::busy() const
{
    return aconf.busy.busy();
}

bool LayoutEditor::hasSegments(int view) const
{
    // Any index other than 0 or 1 counts as having no segments.
    return (view == 0 || view == 1) && views[size_t(view)].numSegments > 0;
}

} // namespace Tessary
