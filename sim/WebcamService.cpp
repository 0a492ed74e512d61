// The webcam server: word 0 asks for a frame; the answer is the status word 0
// and the frame as a JPEG file, or a non-zero status and nothing.

#include "Services.h"

#include <fstream>

namespace fs = std::filesystem;

namespace ppsim {

void serveWebcam(ServiceContext &context, Connection &connection)
{
    Wire wire(connection);
    ScopedFolder folder(context.state.workDir("webcam-" + std::to_string(connection.id())));
    while (connection.waitForNextCommand()) {
        uint32_t request = wire.u4("the request word");
        Event e;
        e.service = "webcam";
        e.code = request;
        e.connection = connection.id();
        if (request != 0)
            reject(context, e, "unknown request " + std::to_string(request));
        if (std::optional<FaultRule> fault = logAndApplyFault(context, wire, e)) {
            answeredByFault(wire, *fault);
            continue;
        }
        std::string jpeg = context.webcamFrame ? context.webcamFrame() : std::string();
        fs::path frame = folder.path() / "frame.jpg";
        {
            std::ofstream out(frame, std::ios::binary | std::ios::trunc);
            out.write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
            if (!out || jpeg.empty()) {
                crWarning("webcam: no frame this time");
                wire.sendU4(1);
                continue;
            }
        }
        wire.sendU4(0);
        if (crSendFile(connection.op(), frame.string().c_str()) != 0)
            throw ProtocolError("the client went away before the frame");
    }
}

} // namespace ppsim
