/*
 * Turns the model's projector state into border-bar messages for the renderer, moves a projector's
 * offsets within its resolution, and formats a projector's information text. MakeProjectorsPolygon
 * copies what a message needs out of the model. SendProjectorsPolygon turns one such copy into a
 * pattern command and three chunk blocks. ResetAllPatterns builds one no-bar message per
 * projector. Every function checks the index against model.projectors first, so an unknown index
 * gives an empty or refused result instead of an element access.
 */
#include "ProjectorSetup.h"

#include <ServiceCommands.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <algorithm>
#include <memory>

namespace {

// Lets BlockPtr free each chunk block with crChunkBlockFree, so the blocks built in
// SendProjectorsPolygon are released however it returns.
struct BlockDeleter {
    void operator()(CRChunkBlock_s *block) const { crChunkBlockFree(block); }
};
using BlockPtr = std::unique_ptr<CRChunkBlock_s, BlockDeleter>;

// The first projector's blocks carry ID 2.
constexpr uint32_t kFirstProjectorBlockID = 2;

// The sign test comes first and the && stops evaluation there, so a negative index is never cast
// to a huge size_t and compared.
bool knownProjector(const panoryx &model, int projectorindex)
{
    return projectorindex >= 0 && size_t(projectorindex) < model.projectors.size();
}

} // namespace

ProjectorsPolygon MakeProjectorsPolygon(const panoryx &model, int projectorindex,
                                        uint32_t line_mode, uint32_t pon)
{
    ProjectorsPolygon polygon;
    polygon.projectorindex = projectorindex;
    polygon.line_mode = line_mode;
    polygon.pon = pon;
    polygon.linewidth = model.linewidth;
    polygon.linePattern[0] = model.m;
    polygon.linePattern[1] = model.n;
    polygon.known = knownProjector(model, projectorindex);
    // Offsets are copied only for an existing projector. Otherwise they keep their zero defaults
    // and known stays false, which SendProjectorsPolygon refuses.
    if (polygon.known)
        model.projectors[size_t(projectorindex)].get_Offset(polygon.offsets);
    return polygon;
}

void SendProjectorsPolygon(panoryx &model, const ProjectorsPolygon &polygon)
{
    if (!polygon.known) {
        crWarning("SendProjectorsPolygon: no projector with index %d (%zu projectors)",
                  polygon.projectorindex, model.projectors.size());
        return;
    }
    // Projector 0 is sent with ID 2, so projector 3 gets ID 5. The parameter and end blocks share
    // this ID.
    const uint32_t id = uint32_t(polygon.projectorindex) + kFirstProjectorBlockID;

    BlockPtr command(crChunkBlockCreate());
    crChunkStringToBlockOption(command.get(), "command", "update_scene");

    BlockPtr parameter(crChunkBlockCreateTypeID("parameter", id));
    // Only the two single-side bar kinds show offsets: TopBottom and LeftRight give 1, while None
    // and All give 0.
    const uint32_t visualize =
        (polygon.line_mode == BorderBars::TopBottom || polygon.line_mode == BorderBars::LeftRight)
            ? 1
            : 0;
    // The renderer reads the options in this order.
    crChunkUintsToBlockOption(parameter.get(), "point_on", &polygon.pon, 1);
    crChunkUintsToBlockOption(parameter.get(), "line_mode", &polygon.line_mode, 1);
    crChunkUintsToBlockOption(parameter.get(), "line_width", &polygon.linewidth, 1);
    crChunkUintsToBlockOption(parameter.get(), "line_pattern", polygon.linePattern, 2);
    crChunkUintsToBlockOption(parameter.get(), "offset", polygon.offsets, 4);
    crChunkUintsToBlockOption(parameter.get(), "visualize_offsets", &visualize, 1);

    BlockPtr end(crChunkBlockCreateTypeID("end", id));

    // The exchange object lives until the function returns, so it spans the pattern command and
    // all three blocks, sent in this order.
    const ServiceExchange exchange(model, CALVIEW);
    model.send_U4(CALVIEW, CalviewCommand::Pattern);
    model.send_ChunkFileNetBlock(CALVIEW, command.get());
    model.send_ChunkFileNetBlock(CALVIEW, parameter.get());
    model.send_ChunkFileNetBlock(CALVIEW, end.get());
}

std::vector<ProjectorsPolygon> ResetAllPatterns(const panoryx &model)
{
    std::vector<ProjectorsPolygon> polygons;
    for (int i = 0; i < int(model.projectors.size()); ++i)
        polygons.push_back(MakeProjectorsPolygon(model, i, BorderBars::None, 0));
    return polygons;
}

uint32_t ChangeProjectorOffset(panoryx &model, int projectorindex, OffsetSide side, int step)
{
    const int k = int(side);
    const bool horizontal = side == OffsetSide::Left || side == OffsetSide::Right;
    if (knownProjector(model, projectorindex)) {
        projector &proj = model.projectors[size_t(projectorindex)];
        const int64_t limit = proj.get_Resolution(horizontal ? 0 : 1);
        // The sum is done in 64 bits, so a large step cannot overflow int32 before the clamp. For
        // example, offset 10 with step -15 gives -5, stored as 0. On a 1920-pixel-wide projector,
        // offset 1920 plus 1 is held at 1920.
        int64_t value = int64_t(proj.offset[k]) + step;
        if (value < 0)
            value = 0;
        else if (value > limit)
            value = limit;
        proj.offset[k] = int32_t(value);
    }
    // The bar kind is returned even for an unknown projector, whose offsets stay as they were.
    return horizontal ? BorderBars::LeftRight : BorderBars::TopBottom;
}

ProjectorInformation ProjectorInformationText(const panoryx &model, int i)
{
    ProjectorInformation info;
    // The heading is filled even for an unknown index and is numbered from 1, so index 0 reads
    // Projector 1. For an unknown index the body stays empty.
    info.heading = QStringLiteral("Projector %1 Basic Settings\n\n").arg(i + 1);
    if (!knownProjector(model, i))
        return info;
    const projector &proj = model.projectors[size_t(i)];
    QString &text = info.body;
    text += QStringLiteral("   Resolution: \t %1 x %2 Pixel\n")
                .arg(proj.get_Resolution(0))
                .arg(proj.get_Resolution(1));
    static const char *const orientations[] = {"Normal", "Ceiling", "Rear", "Ceiling + Rear"};
    const int32_t orientation = proj.get_Orientation();
    // Only values 0 to 3 index the table. Any other orientation leaves its line out instead of
    // reading past the array.
    if (orientation >= 0 && orientation <= 3)
        text += QStringLiteral("   Orientation:\t %1\n")
                    .arg(QString::fromLatin1(orientations[orientation]));
    // A configuration with fewer addresses than projectors has none to show.
    const QString address = size_t(i) < model.ProjectorIPs.size()
                                ? QString::fromStdString(model.ProjectorIPs[size_t(i)])
                                : QString();
    text += QStringLiteral("\n   IP Address:\t %1\n\n").arg(address);
    // The ID and the red, green, blue and white measurements, colors[0] to colors[3], appear only
    // when has_ARM is set.
    if (model.has_ARM) {
        text += QStringLiteral("   AVR ID:\t %1\n").arg(proj.get_ID());
        text += QStringLiteral("   Measurements\n");
        text += QStringLiteral("       \tRed:\t %1\n").arg(proj.colors[0]);
        text += QStringLiteral("       \tGreen:\t %1\n").arg(proj.colors[1]);
        text += QStringLiteral("       \tBlue:\t %1\n").arg(proj.colors[2]);
        text += QStringLiteral("       \tWhite:\t %1\n").arg(proj.colors[3]);
    }
    return info;
}
