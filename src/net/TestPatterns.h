// Test patterns the renderer draws into one projector's image during
// calibration: line grids, colour fields, the focus pattern, or nothing.
#pragma once

#include <cstdint>

class panoryx;

enum PatternColors : int32_t {
    BLACK = 0,
    WHITE = 1,
    YELLOW = 2,
    RED = 3,
    GREEN = 4,
    BLUE = 5,
    MAGENTA = 6,
    CYAN = 7,
};

// Red, green and blue (0 to 1) of the colour into color[0..2]; every value
// outside 1 to 7 gives black.
void setPatternColor(PatternColors col, double *color);

// Pattern kinds ("line_mode") the console uses.
namespace PatternKind {
inline constexpr uint32_t None = 0;
inline constexpr uint32_t LinesFirst = 1;
inline constexpr uint32_t LinesSecond = 2;
inline constexpr uint32_t ColorField = 3;
inline constexpr uint32_t Focus = 5;
} // namespace PatternKind

// Sends the pattern message for projector projectorindex (0-based): the
// command, the parameter block (ID projectorindex + 2) and the end block. A
// point flag of 1 adds the projector's polygon. An index without a projector
// is refused with a warning.
void SendProjectorsPattern(panoryx &model, int32_t projectorindex, uint32_t line_mode, uint32_t pon,
                           PatternColors patternColor);

// No pattern on every projector, in order.
void ClearAllProjectorPatterns(panoryx &model, PatternColors color);
