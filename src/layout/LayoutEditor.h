// The layout editor's state and operations, without widgets: the view
// configuration loaded on the renderer, its primary and secondary view, and
// every editing step, each sent to the renderer at once for a live preview
// (clip rectangles with command 50, borders with command 38). Save stores the
// configuration on the renderer (28) and the preset's options in
// calinput.cfg; Reset returns to the state of opening or of the last Save.
//
// The window PosExtWindow only wires its controls to these operations and
// shows the state after each refresh.
#pragma once

#include "ViewDefinition.h"

#include <crutil/crutil.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class panoryx;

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

struct ChunkFileDeleter {
    void operator()(CRChunkFile_s *file) const { crChunkFileFree(file); }
};
using ChunkFileHandle = std::unique_ptr<CRChunkFile_s, ChunkFileDeleter>;

class LayoutEditor {
public:
    // Commits the preset toggles and fetches the loaded view configuration
    // with its views. The model is not owned.
    explicit LayoutEditor(panoryx &model);
    ~LayoutEditor();
    LayoutEditor(const LayoutEditor &) = delete;
    LayoutEditor &operator=(const LayoutEditor &) = delete;

    // False when there is nothing to edit (no name, no file, no view with
    // segments, no wall size): the editor is not shown.
    bool opened() const { return activeView >= 0 && wallKnown_; }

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
    ChunkFileHandle GetCurrentViewConfigCF();
    std::array<int16_t, 2> GetInputs(CRChunkFile_s *cf);
    std::array<view_definition, 2> getViews();
    Rect4 GetClipSpaceOfSegement(int32_t segid);
    Rect4 GetBorderOfSegement(int32_t segid);
    Rect4 GetBordercolorOfSegement(int32_t segid);
    // Writes views (and the name and description) into currentViewConfig.
    void updateViewConfig();
    // updateViewConfig, then the active view's clip rectangles (command 50).
    int32_t SetClipSpaceOfAllSegments();

    // ---- geometry of the active view ----
    double GetWallAspectRatioBR(const Rect4 &BR) const;
    void UpdateCS_AllSegments(const Rect4 &newBR);
    // Moves and sizes the active view to newBR and shows it on the wall;
    // false (nothing changed, nothing sent) for a rectangle without a
    // positive width and height.
    bool UpdateView(const Rect4 &newBR);
    view_definition &active() { return views[static_cast<size_t>(activeView)]; }
    const view_definition &active() const { return views[static_cast<size_t>(activeView)]; }

    // ---- operations (each an exchange of the busy state: dropped while
    // another exchange runs) ----
    // Moves the active view by one step in x and y (-1, 0, 1 each); nothing
    // when the view would leave the wall entirely.
    void move(int dx, int dy);
    void extend(ExtendDirection direction);
    void setAspectRatio(AspectRatio ratio);
    void toggleARLock();
    void fit(FitPosition position);
    void toggleTurbo();
    void selectView(int view);
    void toggleShowBorder();
    void borderWidthPlus();
    void borderWidthMinus();
    void borderAlphaPlus();  // more transparent
    void borderAlphaMinus(); // less transparent
    void borderAlphaSemi();
    void setBorderColor(int red, int green, int blue);
    void toggleStereoMode();
    void toggleDynamicMode();
    void flipEyes();
    // Asks the PIN unless there is none, stores, and asks the window to
    // close. False when the PIN was refused (nothing stored, editor open).
    bool save(const std::string &description);
    void reset();

    // The border shown when a segment of the active view has one.
    void InitBorderState();
    // The active view's borders into its segments, then command 38.
    void UpdateBorders();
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

    // ---- hooks of the window ----
    std::function<void()> onRefresh;
    std::function<void()> onClose;
    // Asks for the PIN; true when the right one was entered.
    std::function<bool(const std::string &pin)> askPin;

private:
    void open();
    // Runs an operation as an exchange of the model's busy state: its waits
    // let events through, and a click or auto-repeat tick arriving meanwhile
    // must not start another. False when dropped.
    bool exchange(const std::function<void()> &operation);
    bool store(const std::string &description);
    Rect4 readSegmentOption(int32_t segid, const char *option, const Rect4 &fallback,
                            const char *invalidWarning);
    bool sendClipSpaces();
    void sendChunkFile(uint32_t command);
    void applyToggles(const std::vector<int32_t> &stereo, const std::vector<int32_t> &modes);

    bool wallKnown_ = false;
};

} // namespace Tessary
