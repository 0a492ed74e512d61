// The layout editor's state and operations, without widgets: the view
// configuration loaded on the renderer, its primary and secondary view, and
// every editing step, each sent to the renderer at once for a live preview
// (clip rectangles with command 50, borders with command 38). Save stores the
// configuration on the renderer (28) and the preset's options in
// calinput.cfg; Reset returns to the state of opening or of the last Save.
//
// Every operation is an exchange (src/core/Exchange.h): its changes to the
// state are made at once, and what goes to the renderer or the projectors
// runs on the model's device thread as a step of it. start() runs one under
// the input rule; one started while another exchange runs is dropped.
//
// The window PosExtWindow only wires its controls to these operations and
// shows the state after each refresh.
#pragma once

#include "ViewDefinition.h"

#include <Exchange.h>
#include <crutil/crutil.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class panoryx;
class QObject;

namespace Tessary {

// The aspect-ratio buttons, in the order the refresh looks for a match.
enum class AspectRatio { R16x9, R16x10, Cine, R4x3 };
double ratioOf(AspectRatio ratio);

enum class FitPosition { Fullscreen, Left, Center, Right };
enum class ExtendDirection { Left, Right, Up, Down };

// Texts of the editor's boxes.
inline constexpr const char *kNoViewConfigName = "Can't get name of current View Config !!!";
inline constexpr const char *kNoChunkfile = "No Chunkfile available !!!";
inline constexpr const char *kBadInputs =
    "Error in view configuration: Cannot read input definition parameters.";
inline constexpr const char *kStoredText = "View settings were successfully stored.";
inline constexpr const char *kStoreFailedText =
    "An error occured.\n\nPlease check the connection to Pixelprocessor!";
// The layout reached the renderer, calinput.cfg could not be written.
inline constexpr const char *kStoredNotWrittenText =
    "The layout was stored on the Pixelprocessor, but the preset's name, viewing mode and "
    "eye swap could not be written to calinput.cfg: they last only until the console is "
    "closed.\n\nPlease check the free space of the disk!";

// A chunk file shared with the device thread's job that sends it: an editor
// closed while the job runs leaves the file to the job.
using ChunkFileHandle = std::shared_ptr<CRChunkFile_s>;
ChunkFileHandle adoptChunkFile(CRChunkFile_s *file);

class LayoutEditor {
public:
    // The model is not owned. Nothing is fetched before load().
    explicit LayoutEditor(panoryx &model);
    // Ends the editor's exchange wherever it stands.
    ~LayoutEditor();
    LayoutEditor(const LayoutEditor &) = delete;
    LayoutEditor &operator=(const LayoutEditor &) = delete;

    // Commits the preset toggles and fetches the loaded view configuration
    // with its views.
    exchange::Task<void> load();
    // False when there is nothing to edit (no name, no file, no view with
    // segments, no wall size) or before load() has ended: the editor is not
    // shown.
    bool opened() const { return activeView >= 0 && wallKnown_; }

    // Starts load() as an exchange under the model's input rule and calls
    // whenLoaded at its end; false (nothing fetched) while another exchange
    // runs.
    bool open(std::function<void()> whenLoaded);

    // Runs operation as an exchange under the model's input rule; false (and
    // nothing done) when there is nothing to edit or another exchange runs.
    bool start(exchange::Task<void> operation);

    // ---- state ----
    panoryx &aconf;
    std::array<double, 2> wall_ext{0, 0};
    double wallBorderRatio = 1.0;
    std::string currentCalib;
    ChunkFileHandle currentViewConfig;
    std::array<int16_t, 2> inputs{-1, -1};
    std::array<view_definition, 2> views;
    std::array<view_definition, 2> orig_views;
    int32_t activeView = -1;
    bool turboMode = false;
    double step = 0.0;
    bool IsStereo = false;
    bool IsDynamic = false;

    // The step sizes of a wall W pixels wide.
    double moveStep(bool turbo) const;
    double borderStep() const;
    double borderWidthMax() const;
    double borderWidthFirst() const;

    // ---- fetching and storing the configuration ----
    // Asks the renderer for the loaded configuration's name and fetches it;
    // null (after its box) when either did not come.
    exchange::Task<ChunkFileHandle> GetCurrentViewConfigCF();
    // The calview block's two input codes; -1 each when there is none, and
    // malformed set (the caller's box) when the option is not two numbers.
    std::array<int16_t, 2> GetInputs(CRChunkFile_s *cf, bool &malformed);
    std::array<view_definition, 2> getViews();
    Rect4 GetClipSpaceOfSegement(int32_t segid);
    Rect4 GetBorderOfSegement(int32_t segid);
    Rect4 GetBordercolorOfSegement(int32_t segid);
    // Writes views (and the name and description) into currentViewConfig;
    // false when there is no file (kNoChunkfile is the caller's box).
    bool updateViewConfig();
    // updateViewConfig, then the active view's clip rectangles (command 50).
    exchange::Task<int32_t> SetClipSpaceOfAllSegments();

    // ---- geometry of the active view ----
    double GetWallAspectRatioBR(const Rect4 &BR) const;
    void UpdateCS_AllSegments(const Rect4 &newBR);
    // Moves and sizes the active view to newBR and shows it on the wall;
    // false (nothing changed, nothing sent) for a rectangle without a
    // positive width and height.
    exchange::Task<bool> UpdateView(Rect4 newBR);
    view_definition &active() { return views[static_cast<size_t>(activeView)]; }
    const view_definition &active() const { return views[static_cast<size_t>(activeView)]; }

    // ---- operations: each is run with start() ----
    // Moves the active view by one step in x and y (-1, 0, 1 each); nothing
    // when the view would leave the wall entirely.
    exchange::Task<void> move(int dx, int dy);
    exchange::Task<void> extend(ExtendDirection direction);
    exchange::Task<void> setAspectRatio(AspectRatio ratio);
    exchange::Task<void> toggleARLock();
    exchange::Task<void> fit(FitPosition position);
    exchange::Task<void> toggleTurbo();
    exchange::Task<void> selectView(int view);
    exchange::Task<void> toggleShowBorder();
    exchange::Task<void> borderWidthPlus();
    exchange::Task<void> borderWidthMinus();
    exchange::Task<void> borderAlphaPlus();  // more transparent
    exchange::Task<void> borderAlphaMinus(); // less transparent
    exchange::Task<void> borderAlphaSemi();
    exchange::Task<void> setBorderColor(int red, int green, int blue);
    exchange::Task<void> toggleStereoMode();
    exchange::Task<void> toggleDynamicMode();
    exchange::Task<void> flipEyes();
    // Asks the PIN unless there is none (a modal dialog, before the
    // exchange), then starts the store, which asks the window to close.
    // False when the PIN was refused or the store could not start (nothing
    // stored, editor open).
    bool save(const std::string &description);
    exchange::Task<void> reset();

    // The border shown when a segment of the active view has one.
    void InitBorderState();
    // The active view's borders into its segments, then command 38.
    exchange::Task<void> UpdateBorders();
    // The state parts of the window refresh, then onRefresh.
    void refresh();

    // ---- what the window shows ----
    // The aspect-ratio button to highlight (the first within 0.01), if any.
    bool matchesAspectRatio(AspectRatio ratio) const;
    std::optional<AspectRatio> highlightedAspectRatio() const;
    bool borderAllowed() const; // single-segment views only
    bool eyesSwapped() const;   // the preset's toggleStereo entry
    bool hasSegments(int view) const;
    // True while an exchange runs (the model's busy state, shared with the
    // console's windows): operations started meanwhile are dropped.
    bool busy() const;
    // True once load() has ended, whatever it found.
    bool loaded() const { return loaded_; }

    // ---- hooks of the window ----
    std::function<void()> onRefresh;
    std::function<void()> onClose;
    // Asks for the PIN; true when the right one was entered.
    std::function<bool(const std::string &pin)> askPin;

private:
    exchange::Task<void> loadThen(std::function<void()> whenLoaded);
    exchange::Task<void> store(std::string description);
    Rect4 readSegmentOption(int32_t segid, const char *option, const Rect4 &fallback,
                            const char *invalidWarning);
    exchange::Task<bool> sendClipSpaces();
    exchange::Task<bool> sendChunkFile(uint32_t command);
    // The renderer swaps the eyes of the stereo picture.
    exchange::Task<void> swapEyes();
    // The preset's viewing mode (toggleViewMode) on the renderer and the
    // projectors, when a preset is selected.
    exchange::Task<void> switchViewMode();
    exchange::Task<void> noChunkfileBox();
    void applyToggles(const std::vector<int32_t> &stereo, const std::vector<int32_t> &modes);

    bool wallKnown_ = false;
    bool loaded_ = false;
    // Owns the running exchange: it ends with the editor.
    std::unique_ptr<QObject> owner_;
};

} // namespace Tessary
