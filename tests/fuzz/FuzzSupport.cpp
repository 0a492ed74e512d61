/*
 * Helpers shared by the fuzz targets. A failed check prints and aborts, and quietLibrary applies
 * the library settings once. SocketFeed pushes the input into a socket pair, then shuts the write
 * end. Sandbox builds a temporary parent with a target folder and a file beside it, and listFolder
 * snapshots folders as text so checkOutsideUntouched can compare them.
 */
#include "FuzzSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fuzzsupport {

namespace fs = std::filesystem;

void failCheck(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
    std::abort();
}

void quietLibrary()
{
    // The static initializer runs once per process, so later calls from each input cost nothing.
    static const bool done = [] {
        crSetLogToStderr(false);
        crSetLogFile("");
        // The stream always ends, so no read waits for long; a short limit
        // keeps a reader that would wait anyway from stalling a run.
        crNetSetInactivityLimit(2000);
        return true;
    }();
    (void)done;
}

int openDescriptors()
{
    int count = 0;
    if (DIR *dir = ::opendir("/proc/self/fd")) {
        while (dirent *e = ::readdir(dir))
            if (e->d_name[0] != '.')
                ++count;
        ::closedir(dir);
        // With only descriptors 0, 1 and 2 open, the listing shows four entries besides "." and
        // "..", so this returns 3; -1 means /proc could not be read.
        return count - 1; // the listing's own descriptor
    }
    return -1;
}

namespace {

bool sendAll(int fd, const uint8_t *data, size_t size, int flags)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error rather than a SIGPIPE that would
        // kill the process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | flags);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

SocketFeed::SocketFeed(const uint8_t *data, size_t size)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        failCheck("socketpair", __FILE__, __LINE__);
    reader_ = fds[0];
    writer_ = fds[1];
    cr_simple_net_op_init(&op);
    op.word0 = 0;
    op.socket = static_cast<uint32_t>(reader_);

    // Most inputs fit the socket's buffer: no thread for them.
    size_t sent = 0;
    while (sent < size) {
        // MSG_DONTWAIT makes a full buffer end this loop at once, and the thread below sends the
        // rest.
        const ssize_t n = ::send(writer_, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    // Shutting the write end gives the reader end of stream after the last byte.
    if (sent == size) {
        ::shutdown(writer_, SHUT_WR);
        return;
    }
    // The thread reads the caller's bytes, so they must stay alive until the feed is destroyed,
    // which joins it.
    thread_ = std::thread([this, rest = data + sent, left = size - sent] {
        sendAll(writer_, rest, left, 0); // fails once the reader end is closed
        ::shutdown(writer_, SHUT_WR);
    });
}

SocketFeed::~SocketFeed()
{
    ::close(reader_); // a writer still blocked gets EPIPE
    if (thread_.joinable())
        thread_.join();
    ::close(writer_);
}

namespace {

std::string readWhole(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

Listing listFolder(const std::string &path)
{
    Listing out;
    std::error_code error;
    // The error_code form gives an empty listing for a missing folder instead of throwing.
    for (const fs::directory_entry &e : fs::directory_iterator(path, error)) {
        const std::string name = e.path().filename().string();
        // symlink_status keeps links from being followed, so a link is recorded by its target
        // text.
        const fs::file_status st = e.symlink_status();
        if (fs::is_symlink(st)) {
            out[name] = "l:" + fs::read_symlink(e.path()).string();
        } else if (fs::is_directory(st)) {
            std::string inner = "d:";
            for (const auto &[n, v] : listFolder(e.path().string()))
                inner += n + "=" + v + ";";
            out[name] = inner;
        } else {
            out[name] = "f:" + readWhole(e.path());
        }
    }
    return out;
}

Sandbox::Sandbox()
{
    // /dev/shm is used when writable, which keeps the sandbox in memory.
    const char *base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/panoryx-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data()))
        failCheck("mkdtemp", __FILE__, __LINE__);
    parent_ = tmpl;
    target_ = parent_ + "/target";
    std::ofstream(parent_ + "/outside.txt") << "outside\n";
    reset();
}

Sandbox::~Sandbox()
{
    std::error_code error;
    fs::remove_all(parent_, error);
}

void Sandbox::reset()
{
    std::error_code error;
    fs::remove_all(target_, error);
    fs::create_directories(target_ + "/sub");
    std::ofstream(target_ + "/existing") << "old\n";
    std::ofstream(target_ + "/sub/inner") << "inner\n";
    // The relative target resolves to parent/outside.txt, the file that checkOutsideUntouched
    // compares.
    fs::create_symlink("../outside.txt", target_ + "/link");
}

void Sandbox::checkOutsideUntouched() const
{
    const Listing parent = listFolder(parent_);
    // Exactly two entries: any extra file or folder written beside the target fails here.
    FUZZ_CHECK(parent.size() == 2);
    FUZZ_CHECK(parent.count("target") == 1);
    FUZZ_CHECK(parent.count("outside.txt") == 1 && parent.at("outside.txt") == "f:outside\n");
}

} // namespace fuzzsupport
