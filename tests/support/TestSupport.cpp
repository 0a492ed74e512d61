/*
 * Test helpers in RAII form: each class's constructor sets something up (a log hook, a private
 * temporary folder, a tmpfs mount, a flooded listen queue) and its destructor takes it back, so a
 * test only has to scope the object. A mutex guards the captured lines between the hook and the
 * readers. The file helpers read and write whole files in binary mode, and optionOnDisk builds on
 * readFile to pull one normalised option line out of a bracketed block.
 */
#include "TestSupport.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

LogCapture::LogCapture()
{
    // Keeps the previous hook so the destructor can put it back; the lambda holds this, so it must
    // be removed before the object dies.
    previous_ = crSetLogHook([this](CRLogLevel level, const std::string &text) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(level, text);
    });
}

LogCapture::~LogCapture()
{
    crSetLogHook(previous_);
}

std::vector<std::string> LogCapture::warnings() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto &[level, text] : lines_)
        if (level == CR_LOG_WARNING)
            out.push_back(text);
    return out;
}

std::vector<std::string> LogCapture::infos() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto &[level, text] : lines_)
        if (level == CR_LOG_INFO)
            out.push_back(text);
    return out;
}

bool LogCapture::hasWarning(const std::string &fragment) const
{
    return countWarnings(fragment) > 0;
}

// Counts warnings that contain the fragment, each line once; an empty fragment matches every
// warning.
int LogCapture::countWarnings(const std::string &fragment) const
{
    int n = 0;
    for (const auto &w : warnings())
        if (w.find(fragment) != std::string::npos)
            ++n;
    return n;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

ScratchDir::ScratchDir()
{
    // The pid, the counter and a random number keep names apart between objects in one process and
    // between test processes running in parallel.
    static std::atomic<int> counter{0};
    std::random_device rd;
    std::ostringstream name;
    name << "panoryx-test-" << ::getpid() << "-" << counter++ << "-" << rd();
    path_ = std::filesystem::temp_directory_path() / name.str();
    std::filesystem::create_directories(path_);
    // Private to the user, like mkdtemp; also fit to serve as XDG_RUNTIME_DIR.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    // Adds the owner's rights back on the folder itself, in case a test removed them, so that
    // remove_all can enter it; the error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened yields "".
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::filesystem::path &path, const std::string &content)
{
    // Replaces any earlier content; failures go unreported.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

SmallDisk::SmallDisk(const std::filesystem::path &folder, const std::string &size) : folder_(folder)
{
    // unavailable_ doubles as the skip reason and as the flag the destructor checks before
    // unmounting.
    if (::geteuid() != 0)
        unavailable_ = "mounting a small file system needs root";
    else if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                     ("size=" + size).c_str()) != 0)
        unavailable_ =
            std::string("this system does not permit mounting a tmpfs: ") + std::strerror(errno);
}

SmallDisk::~SmallDisk()
{
    // A lazy detach unmounts even while files on the disk are still open.
    if (unavailable_.empty())
        ::umount2(folder_.c_str(), MNT_DETACH);
}

void SmallDisk::fill()
{
    const int fd = ::open((folder_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        return;
    const std::string block(4096, 'f');
    // Writes 4096-byte blocks until a write fails, then single bytes to take the last partial
    // block; O_APPEND lets a later fill continue the same file.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, "f", 1) > 0) {
    }
    ::close(fd);
}

void SmallDisk::makeRoom()
{
    std::error_code ec;
    // Deleting the filler frees its space; a missing file is ignored.
    std::filesystem::remove(folder_ / "filler", ec);
}

std::filesystem::path binDir()
{
    // The environment variable overrides the build-time default.
    const char *dir = std::getenv("PANORYX_BIN_DIR");
    return dir ? std::filesystem::path(dir) : std::filesystem::path(PANORYX_DEFAULT_BIN_DIR);
}

std::filesystem::path sourceDir()
{
    const char *dir = std::getenv("PANORYX_SOURCE_DIR");
    return dir ? std::filesystem::path(dir) : std::filesystem::path(PANORYX_DEFAULT_SOURCE_DIR);
}

UnansweredPort::UnansweredPort()
{
    // The zeroed port asks the kernel for a free one, which getsockname then reads back; the
    // backlog is 0.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Any failure leaves port_ at 0 and ready_ false.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
        ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return;
    port_ = ntohs(addr.sin_port);
    // Connections that are never accepted fill the queue; the first one
    // whose handshake stays unanswered shows it is full.
    for (int i = 0; i < 16 && !ready_; ++i) {
        // A nonblocking connect returns at once; a poll that times out after 300 ms with no
        // POLLOUT means the handshake went unanswered, so the queue is full. At most 16 attempts
        // are made.
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s < 0)
            break;
        ::connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        fillers_.push_back(s);
        pollfd p{s, POLLOUT, 0};
        ready_ = ::poll(&p, 1, 300) == 0;
    }
}

UnansweredPort::~UnansweredPort()
{
    for (int fd : fillers_)
        ::close(fd);
    if (listener_ >= 0)
        ::close(listener_);
}

std::string optionOnDisk(const std::filesystem::path &path, const std::string &block,
                         const std::string &option)
{
    const std::string text = readFile(path);
    // The first "[block]" anywhere in the text counts.
    const size_t start = text.find("[" + block + "]");
    if (start == std::string::npos)
        return "";
    size_t line = text.find('\n', start);
    // Walks the lines after the header until one starts with '[' or the text ends.
    while (line != std::string::npos && line + 1 < text.size() && text[line + 1] != '[') {
        const size_t end = text.find('\n', line + 1);
        const std::string current = text.substr(line + 1, end - line - 1);
        // The option must start the line and be followed by a space or '=', so "pts" does not
        // match "pts_cam".
        if (current.rfind(option + " ", 0) == 0 || current.rfind(option + "=", 0) == 0) {
            std::string out;
            // Drops leading blanks and collapses runs of them: "pts_cam  =   d 1" becomes "pts_cam
            // = d 1". Tabs are kept as they are.
            for (char ch : current)
                if (!(ch == ' ' && (out.empty() || out.back() == ' ')))
                    out += ch;
            return out;
        }
        line = end;
    }
    return "";
}

} // namespace testsupport
