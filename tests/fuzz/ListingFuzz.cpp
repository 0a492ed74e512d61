// Fuzz target of the calibration listing. The input is what the renderer
// sends after the list command: a peer on 127.0.0.1 accepts the console's
// connection, reads the command, writes the input and closes. The console's
// listing is held against a plain decoding of the same bytes: the names up to
// the empty one when all of them arrived within the bounds and none holds a
// NUL byte, none otherwise.
// After every input: a failed listing has closed the renderer connection, no
// box was shown and no descriptor is left open.
#include "FuzzSupport.h"
#include "LoopbackPeer.h"
#include "ScriptedDialogService.h"

#include <ServiceCommands.h>
#include <panoryx.h>
#include <pixel_processor.h>

#include <crutil/crutil.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using fuzzsupport::Cursor;
using Names = std::vector<std::string>;

// The listing the bytes hold: names until the empty one; none when the bytes
// end first, a name holds a NUL byte, or the names pass the count or byte
// bound. A name longer than the byte bound passes it whatever its prefix says.
std::optional<Names> plainListing(Cursor c)
{
    Names names;
    size_t bytes = 0;
    for (;;) {
        const auto name = c.prefixed(kMaxCalibrationListingBytes);
        if (!name)
            return std::nullopt;
        if (name->empty())
            return names;
        if (name->find('\0') != std::string::npos)
            return std::nullopt;
        bytes += name->size();
        if (names.size() == kMaxListedCalibrations || bytes > kMaxCalibrationListingBytes)
            return std::nullopt;
        names.push_back(*name);
    }
}

// The renderer's listener and a model whose renderer connection points at it,
// made once. The model's calinput.cfg is read when the model is made; its
// folder is removed right after.
struct Harness {
    testpeer::Listener renderer;
    ScriptedDialogService dialogs;
    std::unique_ptr<panoryx> model;

    Harness()
    {
        namespace fs = std::filesystem;
        std::string folder = (fs::temp_directory_path() / "panoryx-listing-XXXXXX").string();
        if (!::mkdtemp(folder.data()))
            fuzzsupport::failCheck("mkdtemp", __FILE__, __LINE__);
        const std::string config = folder + "/calinput.cfg";
        std::ofstream(config) << "[frontend 0]\nCVIP = s \"127.0.0.1\"\nCalUtilPort = u "
                              << testpeer::unusedPort() << "\nCalViewPort = u " << renderer.port()
                              << "\n";
        model = std::make_unique<panoryx>(config.c_str());
        std::error_code error;
        fs::remove_all(folder, error);
    }

    simple_net_connection &connection() const { return *model->pixelprocessors[0]->calviewConn; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::quietLibrary();
    static Harness harness;
    const int descriptors = fuzzsupport::openDescriptors();
    const std::optional<Names> expected = plainListing(Cursor{data, size});

    std::optional<uint32_t> command;
    testpeer::PeerThread peer([&] {
        testpeer::Connection c = harness.renderer.accept();
        command = c.readU4();
        if (command == CalviewCommand::ListCalibrations)
            c.write(std::string(reinterpret_cast<const char *>(data), size));
        c.close();
    });
    const std::optional<Names> listed = listCalibrations(*harness.model);
    const bool connected = harness.connection().is_connected();
    // Closed before the peer is waited for: a peer still writing what the
    // console did not read gets an error instead of blocking.
    harness.model->disconnect(CALVIEW);
    peer.join();

    FUZZ_CHECK(command == CalviewCommand::ListCalibrations);
    FUZZ_CHECK(listed == expected);
    if (!listed)
        FUZZ_CHECK(!connected); // the rest of the listing is never read as a later reply
    FUZZ_CHECK(harness.dialogs.count() == 0);
    FUZZ_CHECK(fuzzsupport::openDescriptors() == descriptors);
    return 0;
}
