/*
 * Builds and sends the renderer's test-pattern command for one projector. It is made of a command
 * block naming update_scene, a parameter block and an end block. The parameter block holds the
 * projector's colour, offsets, line settings and optional polygon. Each block is owned by a
 * unique_ptr freed through crChunkBlockFree. The parameter and end blocks carry the projector's
 * index plus 2 as their ID. All parts go out as one CALVIEW Pattern command inside a
 * ServiceExchange. Clearing sends the None line mode with points off to each index below numProjs.
 */
#include "TestPatterns.h"

#include "ServiceCommands.h"

#include <StepTimes.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <memory>

namespace {

// The block is freed when its BlockPtr ends, including on early returns.
struct BlockDeleter {
    void operator()(CRChunkBlock_s *block) const { crChunkBlockFree(block); }
};
using BlockPtr = std::unique_ptr<CRChunkBlock_s, BlockDeleter>;

// The first projector's blocks carry ID 2.
constexpr uint32_t kFirstProjectorBlockID = 2;

BlockPtr makeParameterBlock(const panoryx &model, const projector &proj, uint32_t id,
                            uint32_t line_mode, uint32_t pon, PatternColors patternColor)
{
    BlockPtr block(crChunkBlockCreateTypeID("parameter", id));
    double color[3];
    setPatternColor(patternColor, color);
    uint32_t offsets[4];
    proj.get_Offset(offsets);
    // The line pattern is the model's m and n, sent as two words.
    const uint32_t linePattern[2] = {model.m, model.n};
    // visualize_offsets is always sent as 0.
    const uint32_t noOffsets = 0;

    // The renderer reads the options in this order.
    crChunkUintsToBlockOption(block.get(), "point_on", &pon, 1);
    crChunkUintsToBlockOption(block.get(), "line_mode", &line_mode, 1);
    crChunkDoublesToBlockOption(block.get(), "color", color, 3);
    crChunkUintsToBlockOption(block.get(), "line_width", &model.linewidth, 1);
    crChunkUintsToBlockOption(block.get(), "line_pattern", linePattern, 2);
    crChunkUintsToBlockOption(block.get(), "offset", offsets, 4);
    crChunkUintsToBlockOption(block.get(), "visualize_offsets", &noOffsets, 1);
    // Polygon options are added only when pon is 1; any other value sends no polygon.
    if (pon == 1) {
        // A polygon that was never loaded goes out as no points at all.
        const bool loaded =
            proj.numPolyPoints > 0 &&
            proj.PolygonPoints.size() >= 2 * static_cast<size_t>(proj.numPolyPoints);
        const uint32_t points = loaded ? static_cast<uint32_t>(proj.numPolyPoints) : 0;
        crChunkUintsToBlockOption(block.get(), "polygon_points", &points, 1);
        if (loaded)
            crChunkDoublesToBlockOption(block.get(), "polygon", proj.PolygonPoints.data(),
                                        2 * points);
    }
    return block;
}

} // namespace

void setPatternColor(PatternColors col, double *color)
{
    double red = 0.0, green = 0.0, blue = 0.0;
    // Each case sets full-intensity components. BLACK and any value not listed give 0, 0, 0.
    switch (col) {
    case WHITE:
        red = green = blue = 1.0;
        break;
    case YELLOW:
        red = green = 1.0;
        break;
    case RED:
        red = 1.0;
        break;
    case GREEN:
        green = 1.0;
        break;
    case BLUE:
        blue = 1.0;
        break;
    case MAGENTA:
        red = blue = 1.0;
        break;
    case CYAN:
        green = blue = 1.0;
        break;
    case BLACK:
    default:
        break;
    }
    color[0] = red;
    color[1] = green;
    color[2] = blue;
}

void SendProjectorsPattern(panoryx &model, int32_t projectorindex, uint32_t line_mode, uint32_t pon,
                           PatternColors patternColor)
{
    StepTimer patterns(TimedStep::Patterns);
    // The index is checked before indexing. An index out of range only logs a warning and sends
    // nothing.
    if (projectorindex < 0 || static_cast<size_t>(projectorindex) >= model.projectors.size()) {
        crWarning("SendProjectorsPattern: no projector with index %d (%zu projectors)",
                  projectorindex, model.projectors.size());
        return;
    }
    const projector &proj = model.projectors[static_cast<size_t>(projectorindex)];
    // For example, index 0 gives block ID 2 and index 3 gives ID 5.
    const uint32_t id = static_cast<uint32_t>(projectorindex) + kFirstProjectorBlockID;

    // All three blocks are built before the exchange opens, so nothing is sent until the whole
    // command is ready.
    BlockPtr command(crChunkBlockCreate());
    crChunkStringToBlockOption(command.get(), "command", "update_scene");
    BlockPtr parameter = makeParameterBlock(model, proj, id, line_mode, pon, patternColor);
    BlockPtr end(crChunkBlockCreateTypeID("end", id));

    // The code and the three blocks share one connection. After a failed part, the later sends
    // return false and send nothing. There is no reply, so the exchange ends after the end block.
    const ServiceExchange exchange(model, CALVIEW);
    model.send_U4(CALVIEW, CalviewCommand::Pattern);
    model.send_ChunkFileNetBlock(CALVIEW, command.get());
    model.send_ChunkFileNetBlock(CALVIEW, parameter.get());
    model.send_ChunkFileNetBlock(CALVIEW, end.get());
}

void ClearAllProjectorPatterns(panoryx &model, PatternColors color)
{
    // The loop counts to numProjs, not projectors.size(); any index beyond the list is caught by
    // the range check and only warned about.
    for (int32_t i = 0; i < model.numProjs; ++i)
        SendProjectorsPattern(model, i, PatternKind::None, 0, color);
}
