// The wall model's pixel-processor side: making the pixel processor from the
// configuration, and the operations that reach all of them or the first.
#include "panoryx.h"

#include "Utilities.h"
#include "pixel_processor.h"

#include <stdexcept>

// Reads the configuration named by f and builds the pixel processors only when that left a chunk
// file in cf. Without one the list stays empty: the broadcasting operations below then return
// true, and the first-processor ones return false, 0 or nullptr.
panoryx::panoryx(const char *f)
{
    try {
        readConfiguration(f);
        if (cf)
            makePixelProcessors();
    } catch (...) {
        // The destructor does not run for a half-built model.
        pixelprocessors.clear();
        crChunkFileFree(cf);
        cf = nullptr;
        // Any exception from reading or from makePixelProcessors is rethrown only after the
        // processors are dropped and cf is freed and cleared, so a failed construction leaves
        // neither behind.
        throw;
    }
}

panoryx::~panoryx()
{
    device.shutdown();
    // Both selectable connections of each pixel processor are closed before the list is released.
    // Results are ignored, and a connection whose port was 0 just returns false.
    for (auto &pp : pixelprocessors) {
        if (!pp)
            continue;
        pp->disconnect(CALUTIL);
        pp->disconnect(CALVIEW);
    }
    pixelprocessors.clear();
    numPixelprocessors = 0;
    if (cf)
        crChunkFileFree(cf);
    cf = nullptr;
}

void panoryx::makePixelProcessors()
{
    // An empty CVIP throws with the configuration's file name; inside the constructor the catch
    // then frees cf before rethrowing.
    if (CVIP.empty())
        throw std::runtime_error(
            "The configuration '" + configFileName +
            "' names no pixel processor: its 'frontend' block with the address CVIP is missing.");
    pixelprocessors.clear();
    // Exactly one pixel processor is made from the configured address, MAC and two ports. Its
    // serial port is 0, so it gets no serial proxy connection; numPixelprocessors follows the
    // list's size.
    pixelprocessors.push_back(std::make_unique<pixel_processor>(
        CVIP, PPmac, static_cast<uint32_t>(calutil_port), static_cast<uint32_t>(calview_port), 0));
    numPixelprocessors = 1;
}

namespace {

// Calls op on every pixel processor in order and stops at the first false.
// True when every one called returned true (and when there are none).
template <typename Op> bool forAll(const std::vector<std::unique_ptr<pixel_processor>> &pps, Op op)
{
    // Null entries are skipped and count as success. The loop stops at the first false, so with
    // processors A and B, a send that fails on A never reaches B.
    for (const auto &pp : pps)
        if (pp && !op(*pp))
            return false;
    return true;
}

pixel_processor *first(const std::vector<std::unique_ptr<pixel_processor>> &pps)
{
    return pps.empty() ? nullptr : pps.front().get();
}

} // namespace

// True only when every processor's service accepts a probe within timeout seconds; with an empty
// list it is true although nothing was probed.
bool panoryx::check_connection(ConnectionType connType, int timeout)
{
    return forAll(pixelprocessors,
                  [&](pixel_processor &pp) { return pp.check_connection(connType, timeout); });
}

bool panoryx::connect(ConnectionType connType, bool silentMode)
{
    return forAll(pixelprocessors,
                  [&](pixel_processor &pp) { return pp.connect(connType, silentMode); });
}

bool panoryx::connect(ConnectionType connType)
{
    return connect(connType, false);
}

bool panoryx::disconnect(ConnectionType connType)
{
    return forAll(pixelprocessors, [&](pixel_processor &pp) { return pp.disconnect(connType); });
}

void panoryx::begin_command(ConnectionType connType)
{
    // This broadcast has no result: every processor's selected connection enters its command
    // state, so the parts that follow share one connection per processor.
    for (auto &pp : pixelprocessors)
        if (pp)
            pp->begin_command(connType);
}

void panoryx::end_command(ConnectionType connType)
{
    for (auto &pp : pixelprocessors)
        if (pp)
            pp->end_command(connType);
}

bool panoryx::send_U4(ConnectionType connType, uint32_t value)
{
    return forAll(pixelprocessors,
                  [&](pixel_processor &pp) { return pp.send_U4(connType, value); });
}

bool panoryx::send_str(ConnectionType connType, const char *str)
{
    return forAll(pixelprocessors, [&](pixel_processor &pp) { return pp.send_str(connType, str); });
}

bool panoryx::send_sysStr(ConnectionType connType, const QString &sysStr)
{
    const std::optional<std::string> text = SystemStringToCharString(sysStr);
    // Text that SystemStringToCharString cannot convert fails here without touching any
    // connection.
    if (!text)
        return false;
    return send_str(connType, text->c_str());
}

bool panoryx::send_V2F(ConnectionType connType, const float *values)
{
    return forAll(pixelprocessors,
                  [&](pixel_processor &pp) { return pp.send_V2F(connType, values); });
}

bool panoryx::send_V4F(ConnectionType connType, const float *values)
{
    return forAll(pixelprocessors,
                  [&](pixel_processor &pp) { return pp.send_V4F(connType, values); });
}

bool panoryx::send_F4(ConnectionType connType, float value)
{
    return forAll(pixelprocessors,
                  [&](pixel_processor &pp) { return pp.send_F4(connType, value); });
}

bool panoryx::send_ChunkFileNetBlock(ConnectionType connType, const CRChunkBlock_s *block)
{
    return forAll(pixelprocessors,
                  [&](pixel_processor &pp) { return pp.send_ChunkFileNetBlock(connType, block); });
}

bool panoryx::send_ChunkFileNet(ConnectionType connType, const CRChunkFile_s *chunkfile)
{
    return forAll(pixelprocessors,
                  [&](pixel_processor &pp) { return pp.send_ChunkFileNet(connType, chunkfile); });
}

bool panoryx::send_ChunkFile(ConnectionType connType, const CRChunkFile_s *chunkfile,
                             const char *filename)
{
    return forAll(pixelprocessors, [&](pixel_processor &pp) {
        return pp.send_ChunkFile(connType, chunkfile, filename);
    });
}

bool panoryx::send_Directory(ConnectionType connType, const char *directory)
{
    // Directory transfers and every read go to the first processor only; with none they fail at
    // once and log nothing.
    pixel_processor *pp = first(pixelprocessors);
    return pp && pp->send_Directory(connType, directory);
}

uint32_t panoryx::read_U4(ConnectionType connType)
{
    pixel_processor *pp = first(pixelprocessors);
    return pp ? pp->read_U4(connType) : 0;
}

bool panoryx::read_U4(ConnectionType connType, uint32_t &value)
{
    // value is cleared before the lookup, so it reads 0 on every false return, including an empty
    // list.
    value = 0;
    pixel_processor *pp = first(pixelprocessors);
    return pp && pp->read_U4(connType, value);
}

uint32_t panoryx::read_str(ConnectionType connType, char **str, size_t *length)
{
    pixel_processor *pp = first(pixelprocessors);
    if (!pp) {
        // Without a processor the outputs are cleared here, so a caller sees the same null string
        // and zero length as after a failed read.
        if (str)
            *str = nullptr;
        if (length)
            *length = 0;
        return 0;
    }
    return pp->read_str(connType, str, length);
}

CRChunkFile_s *panoryx::read_ChunkFileNet(ConnectionType connType)
{
    pixel_processor *pp = first(pixelprocessors);
    return pp ? pp->read_ChunkFileNet(connType) : nullptr;
}

bool panoryx::receive_Directory(ConnectionType connType, const char *directory)
{
    pixel_processor *pp = first(pixelprocessors);
    return pp && pp->receive_Directory(connType, directory);
}

bool panoryx::check_for_data(ConnectionType connType)
{
    pixel_processor *pp = first(pixelprocessors);
    return pp && pp->check_for_data(connType);
}
