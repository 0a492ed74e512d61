// Shared pieces of the fuzz targets: feeding bytes to a wire reader through a
// socket pair, a sandbox folder to receive into, and the checks every input
// must pass (descriptors, folder contents).
#pragma once

#include <crutil/crutil.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace fuzzsupport {

// The bytes a peer sent, decoded the plain way: little-endian numbers and
// length-prefixed strings, each taken only when all its bytes are there.
struct Cursor {
    const uint8_t *p;
    size_t left;
    bool take(size_t n, std::string *out = nullptr)
    {
        if (n > left)
            return false;
        if (out)
            out->assign(reinterpret_cast<const char *>(p), n);
        p += n;
        left -= n;
        return true;
    }
    std::optional<uint64_t> uint(size_t bytes)
    {
        if (bytes > left)
            return std::nullopt;
        uint64_t v = 0;
        for (size_t i = 0; i < bytes; ++i)
            v |= uint64_t(p[i]) << (8 * i);
        take(bytes);
        return v;
    }
    std::optional<std::string> prefixed(size_t max)
    {
        const auto n = uint(4);
        std::string s;
        if (!n || *n > max || !take(static_cast<size_t>(*n), &s))
            return std::nullopt;
        return s;
    }
};

// Aborts with a message when a property does not hold (libFuzzer and the
// replay driver both report the input that did it).
[[noreturn]] void failCheck(const char *what, const char *file, int line);
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::fuzzsupport::failCheck(#cond, __FILE__, __LINE__);                                   \
    } while (0)

// Quiets the library's channels and shortens its waits, once per process.
void quietLibrary();

// Number of open descriptors of this process.
int openDescriptors();

// One connected socket pair; the bytes go in from one end (by a helper
// thread when they do not fit the socket's buffer), then that end is shut, so
// the reader on op sees the bytes and then the end of the stream.
class SocketFeed {
public:
    SocketFeed(const uint8_t *data, size_t size);
    ~SocketFeed();
    SocketFeed(const SocketFeed &) = delete;
    SocketFeed &operator=(const SocketFeed &) = delete;

    cr_simple_net_op_t op{};

private:
    int reader_ = -1;
    int writer_ = -1;
    std::thread thread_;
};

// What a folder holds: name -> "f:" + content, "l:" + link target, or "d:"
// followed by the listing of the sub-folder.
using Listing = std::map<std::string, std::string>;
Listing listFolder(const std::string &path);

// A sandbox: parent/target is the folder receives write into. The target
// holds a file, a sub-folder and a link to a file beside the target, so a
// receive that replaces a folder or writes through a link shows up.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    const std::string &target() const { return target_; }
    // Puts the target back into its first state.
    void reset();
    // The parent holds nothing but the target and the link's file, unchanged.
    void checkOutsideUntouched() const;

private:
    std::string parent_;
    std::string target_;
};

} // namespace fuzzsupport
