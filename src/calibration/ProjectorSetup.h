// The projector step of the calibration wizard without its widgets: the
// border-bar message that makes the renderer draw a projector's offsets, the
// offset change with its limits, and the projector information text.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

class panoryx;

// Bar kinds ("line_mode") of the projector step.
namespace BorderBars {
inline constexpr uint32_t None = 0;
inline constexpr uint32_t TopBottom = 1; // while a top or bottom offset moves
inline constexpr uint32_t LeftRight =
    2;                             // while a left or right offset moves; the current projector
inline constexpr uint32_t All = 5; // every projector at once
} // namespace BorderBars

// The border bars of projector projectorindex (0-based) as one message: the
// values are taken from the model when it is made, so that it can be sent
// from the device thread while the user moves the offsets on.
struct ProjectorsPolygon {
    int projectorindex = -1;
    bool known = false; // the model has that projector
    uint32_t line_mode = BorderBars::None;
    uint32_t pon = 0;
    uint32_t linewidth = 0;
    uint32_t linePattern[2] = {0, 0};
    uint32_t offsets[4] = {0, 0, 0, 0};
};
ProjectorsPolygon MakeProjectorsPolygon(const panoryx &model, int projectorindex,
                                        uint32_t line_mode, uint32_t pon);

// Sends the bars to the renderer of every pixel processor: command 18, the
// "update_scene" block, the parameter block (ID projectorindex + 2) with
// point_on, line_mode, line_width, line_pattern, offset and
// visualize_offsets, and the end block. Send results are not reported; a
// message for no projector is refused with a warning. Waits on the renderer:
// device thread only.
void SendProjectorsPolygon(panoryx &model, const ProjectorsPolygon &polygon);

// No bars on every projector, in order (the messages, to be sent).
std::vector<ProjectorsPolygon> ResetAllPatterns(const panoryx &model);

// The four offsets, in the order of projector::offset.
enum class OffsetSide { Left = 0, Top = 1, Right = 2, Bottom = 3 };

// Moves one offset of the projector by step pixels, held between 0 and the
// projector's width (left, right) or height (top, bottom). Returns the bar
// kind to show for that side.
uint32_t ChangeProjectorOffset(panoryx &model, int projectorindex, OffsetSide side, int step);

// The information text of projector i: a heading line, then the settings.
struct ProjectorInformation {
    QString heading; // "Projector {0} Basic Settings\n\n"
    QString body;
};
ProjectorInformation ProjectorInformationText(const panoryx &model, int projectorindex);
