// Reading and writing the values of one command on a connection. Every read
// failure throws ProtocolError: the stream is then out of step and the
// connection is closed with a warning.
#pragma once

#include "EventLog.h"
#include "Server.h"

#include <crutil/crutil.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace ppsim {

struct ProtocolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ChunkFileDeleter {
    void operator()(CRChunkFile_s *file) const { crChunkFileFree(file); }
};
struct ChunkBlockDeleter {
    void operator()(CRChunkBlock_s *block) const { crChunkBlockFree(block); }
};
using ChunkFilePtr = std::unique_ptr<CRChunkFile_s, ChunkFileDeleter>;
using ChunkBlockPtr = std::unique_ptr<CRChunkBlock_s, ChunkBlockDeleter>;

// A plain file or folder name: 1 to 255 bytes, no '/', '\\', NUL or ':', not
// "." or "..", no control characters. Every name a client sends that becomes
// part of a path must be one.
bool isPlainName(const std::string &name);

class Wire {
public:
    explicit Wire(Connection &connection) : connection_(connection) {}

    uint32_t u4(const char *what);
    float f4(const char *what);
    std::string str(const char *what);
    ChunkBlockPtr block(const char *what);
    ChunkFilePtr chunkFile(const char *what);
    uint8_t byte(const char *what);

    // Writers throw ProtocolError when the peer has gone.
    void sendU4(uint32_t value);
    void sendStr(const std::string &text);
    void sendChunkFile(const CRChunkFile_s *file);
    void sendBytes(const std::string &bytes);

    Connection &connection() { return connection_; }

    // Keeps the event of the command being carried out until its effect is in
    // place: release() writes it, and so does the first write of a reply.
    void hold(Event event, EventLog *log);
    void release();
    // The held event, to complete its arguments before it is written;
    // nullptr when none is held.
    Event *pending() { return pending_ ? &*pending_ : nullptr; }

private:
    Connection &connection_;
    std::optional<Event> pending_;
    EventLog *log_ = nullptr;
};

} // namespace ppsim
