// Small helpers shared by the tests: captured log lines, scratch folders.
#pragma once

#include <crutil/crutil.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// Captures every crWarning/crInfo line while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<std::string> warnings() const;
    std::vector<std::string> infos() const;
    // True when some warning contains the fragment.
    bool hasWarning(const std::string &fragment) const;
    int countWarnings(const std::string &fragment) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<CRLogLevel, std::string>> lines_;
    CRLogHook previous_;
};

// A small tmpfs mounted over an existing empty folder while the object lives,
// for the tests of a full disk. Needs root where the system permits mounts;
// otherwise unavailable() says why (for GTEST_SKIP).
class SmallDisk {
public:
    explicit SmallDisk(const std::filesystem::path &folder, const std::string &size = "2m");
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
    // Empty when the disk is mounted.
    const std::string &unavailable() const { return unavailable_; }
    // Takes every byte the disk has left (a file "filler" on it).
    void fill();
    // Gives them back.
    void makeRoom();

private:
    std::filesystem::path folder_;
    std::string unavailable_;
};

// A fresh folder below the system's temporary folder, removed at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path &path);
// The line of option in block as the chunk file on disk holds it, with one
// blank around '=' and between values whatever the file's spacing, e.g.
// "pts_cam = d 1 2 ..."; "" when the block or the option is not there.
std::string optionOnDisk(const std::filesystem::path &path, const std::string &block,
                         const std::string &option);
void writeFile(const std::filesystem::path &path, const std::string &content);

// A port on 127.0.0.1 whose listen queue is full, so that a new connection
// attempt gets no answer at all (its handshake is dropped, not refused)
// while the object lives.
class UnansweredPort {
public:
    UnansweredPort();
    ~UnansweredPort();
    UnansweredPort(const UnansweredPort &) = delete;
    UnansweredPort &operator=(const UnansweredPort &) = delete;
    // False when the queue could not be filled (the port then may answer).
    bool ready() const { return ready_; }
    uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::vector<int> fillers_;
    bool ready_ = false;
};

// Folder of the built programs (PANORYX_BIN_DIR, set by ctest).
std::filesystem::path binDir();
// Root of the source tree (PANORYX_SOURCE_DIR, set by ctest).
std::filesystem::path sourceDir();

} // namespace testsupport
