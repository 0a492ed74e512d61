// Photo and result transfers over loopback through the connection library
// (send, then the checked receive to disk: plain names, limits, temporary
// files renamed at the end), against a plain socket copy in the same run that
// sends the same files with a name and a size and does the same file work:
// each file written under a temporary name in the target folder and renamed
// to its own once all have arrived, no flush to disk on either side. Runs
// alternate between the two; the medians are compared.
//
//   bench_transfer [--runs N] [--files N] [--file-mb N] [--plain-buffer-kb N]
//
// Prints "ratio transfer_vs_plain_socket X" for a folder of 14 x 25 MB files
// (crSendDirectory / crReceiveDirectory) and "ratio photo_transfer_vs_plain_socket X"
// for a 36-megapixel JPEG (crSendFile / crReceiveFile); throughput of ours over
// the plain copy's, higher is better.

#include "BenchSupport.h"
#include "SyntheticPhoto.h"

#include <crutil/crutil.h>

#include <QBuffer>
#include <QImage>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::Median;

namespace {

// The plain copy's buffer (--plain-buffer-kb), by default the step in which
// the library moves file bodies (1 MiB).
size_t g_plainBuffer = 1024 * 1024;

// A listening socket on 127.0.0.1 and a free port.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::listen(fd, 4) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
};

bool WriteAll(int fd, const char *p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool SendAll(int fd, const char *p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool RecvAll(int fd, char *p, size_t n)
{
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// The plain copy's sender: for each file a 2-byte name length, the name, an
// 8-byte size and the bytes, read and sent through one buffer.
bool PlainSend(int sock, const std::vector<fs::path> &files)
{
    std::vector<char> buf(g_plainBuffer);
    for (const fs::path &file : files) {
        const std::string name = file.filename().string();
        const uint64_t size = fs::file_size(file);
        const uint16_t nameLength = uint16_t(name.size());
        if (!SendAll(sock, reinterpret_cast<const char *>(&nameLength), 2) ||
            !SendAll(sock, name.data(), name.size()) ||
            !SendAll(sock, reinterpret_cast<const char *>(&size), 8))
            return false;
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        for (uint64_t left = size; left > 0;) {
            const ssize_t n = ::read(fd, buf.data(), std::min<uint64_t>(left, buf.size()));
            if (n <= 0 || !SendAll(sock, buf.data(), size_t(n))) {
                ::close(fd);
                return false;
            }
            left -= uint64_t(n);
        }
        ::close(fd);
    }
    return true;
}

// The plain copy's receiver: each file written under a temporary name in
// folder, all renamed to their own names at the end, as the library does.
bool PlainReceive(int sock, const fs::path &folder, size_t count)
{
    std::vector<char> buf(g_plainBuffer);
    std::vector<std::pair<std::string, std::string>> received; // temporary, name
    for (size_t i = 0; i < count; ++i) {
        uint16_t nameLength = 0;
        uint64_t size = 0;
        std::string name;
        if (!RecvAll(sock, reinterpret_cast<char *>(&nameLength), 2))
            return false;
        name.resize(nameLength);
        if (!RecvAll(sock, name.data(), nameLength) ||
            !RecvAll(sock, reinterpret_cast<char *>(&size), 8))
            return false;
        const std::string temporary = ".plain-part-" + std::to_string(i);
        const int fd =
            ::open((folder / temporary).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        for (uint64_t left = size; left > 0;) {
            const size_t chunk = size_t(std::min<uint64_t>(left, buf.size()));
            const ssize_t r = ::recv(sock, buf.data(), chunk, 0);
            if (r <= 0 || !WriteAll(fd, buf.data(), size_t(r))) {
                ::close(fd);
                return false;
            }
            left -= uint64_t(r);
        }
        if (::close(fd) != 0)
            return false;
        received.emplace_back(temporary, name);
    }
    for (const auto &[temporary, name] : received)
        if (::rename((folder / temporary).c_str(), (folder / name).c_str()) != 0)
            return false;
    return true;
}

double ProcessCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

// One transfer: the sender on a thread of its own connects and sends, this
// thread accepts and receives. Seconds from the connect to the last byte
// stored.
// cpu gets the processor time of both sides (user and system).
double Timed(const std::function<bool(int)> &send, const std::function<bool(int)> &receive,
             bool viaLibrary, double &cpu)
{
    const double c0 = ProcessCpuSeconds();
    Listener listener;
    bool sent = false;
    const auto t0 = Clock::now();
    std::thread sender([&] {
        if (viaLibrary) {
            const std::string port = std::to_string(listener.port);
            const uint32_t s = cr_simple_net_connect_to("127.0.0.1", port.c_str());
            sent = s != CR_INVALID_SOCKET && send(int(s));
            if (s != CR_INVALID_SOCKET)
                cr_simple_net_close(s);
        } else {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(uint16_t(listener.port));
            const int one = 1;
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            sent = ::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && send(s);
            ::close(s);
        }
    });
    const int conn = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    const bool received = conn >= 0 && receive(conn);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    sender.join();
    cpu = ProcessCpuSeconds() - c0;
    if (conn >= 0)
        ::close(conn);
    if (!sent || !received) {
        std::fprintf(stderr, "transfer failed\n");
        std::exit(1);
    }
    return seconds;
}

void EmptyFolder(const fs::path &folder)
{
    for (const auto &e : fs::directory_iterator(folder))
        fs::remove(e.path());
}

uint64_t FolderBytes(const fs::path &folder, size_t &files)
{
    uint64_t bytes = 0;
    files = 0;
    for (const auto &e : fs::directory_iterator(folder)) {
        bytes += e.file_size();
        ++files;
    }
    return bytes;
}

std::string Times(const std::vector<double> &v)
{
    std::string s;
    for (double t : v)
        s += std::to_string(int(t * 1000 + 0.5)) + " ";
    return s + "ms";
}

// Runs ours and the plain copy alternately and prints their times and ratio.
void Compare(const char *label, const char *ratioName, int runs, const std::vector<fs::path> &files,
             const fs::path &target, const std::function<bool(int)> &oursSend,
             const std::function<bool(int)> &oursReceive)
{
    uint64_t bytes = 0;
    for (const auto &f : files)
        bytes += fs::file_size(f);
    std::vector<double> ours, plain, oursCpu, plainCpu;
    double cpu = 0;
    auto check = [&](const char *who) {
        size_t n = 0;
        if (FolderBytes(target, n) != bytes || n != files.size()) {
            std::fprintf(stderr, "%s: %s stored the wrong bytes\n", label, who);
            std::exit(1);
        }
    };
    auto runOurs = [&] {
        EmptyFolder(target);
        ::sync();
        ours.push_back(Timed(oursSend, oursReceive, true, cpu));
        oursCpu.push_back(cpu);
        check("the library's receive");
    };
    auto runPlain = [&] {
        EmptyFolder(target);
        ::sync();
        plain.push_back(Timed([&](int s) { return PlainSend(s, files); },
                              [&](int s) { return PlainReceive(s, target, files.size()); }, false,
                              cpu));
        plainCpu.push_back(cpu);
        check("the plain copy");
    };
    // Alternating, and each first in every other pair.
    for (int r = 0; r < runs; ++r) {
        if (r % 2 == 0) {
            runOurs();
            runPlain();
        } else {
            runPlain();
            runOurs();
        }
    }
    EmptyFolder(target);
    const double mb = bytes / 1048576.0;
    std::printf("%s ours  %s, median %.1f ms, %.0f MB/s\n", label, Times(ours).c_str(),
                Median(ours) * 1e3, mb / Median(ours));
    std::printf("%s plain %s, median %.1f ms, %.0f MB/s\n", label, Times(plain).c_str(),
                Median(plain) * 1e3, mb / Median(plain));
    // Processor time is less disturbed by other load than wall time.
    std::printf("%s cpu ours %.1f ms, plain %.1f ms\n", label, Median(oursCpu) * 1e3,
                Median(plainCpu) * 1e3);
    std::printf("cpu ratio %s %.3f\n", ratioName, Median(plainCpu) / Median(oursCpu));
    std::printf("ratio %s %.3f\n", ratioName, Median(plain) / Median(ours));
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int runs = 5, fileCount = 14, fileMb = 25;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs")
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--files")
            fileCount = std::max(1, std::atoi(argv[++i]));
        else if (a == "--file-mb")
            fileMb = std::max(1, std::atoi(argv[++i]));
        else if (a == "--plain-buffer-kb")
            g_plainBuffer = size_t(std::max(1, std::atoi(argv[++i]))) * 1024;
    }
    crNetInit(nullptr, nullptr);
    crSetLogFile("");

    char scratchName[] = "/tmp/panoryx-bench-transfer-XXXXXX";
    if (!::mkdtemp(scratchName)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path scratch = scratchName;
    const fs::path source = scratch / "source", target = scratch / "target",
                   photoSource = scratch / "photo", photoTarget = scratch / "photo-target";
    for (const auto &p : {source, target, photoSource, photoTarget})
        fs::create_directory(p);

    // Photo-sized files of incompressible bytes.
    std::vector<fs::path> files;
    {
        std::mt19937_64 rng(17);
        std::vector<uint64_t> block(size_t(fileMb) << 17);
        for (int i = 0; i < fileCount; ++i) {
            for (auto &v : block)
                v = rng();
            char name[32];
            std::snprintf(name, sizeof name, "DSC_%04d.NEF", i + 1);
            files.push_back(source / name);
            const int fd = ::open(files.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            WriteAll(fd, reinterpret_cast<const char *>(block.data()), block.size() * 8);
            ::close(fd);
        }
    }
    // A 36-megapixel JPEG of the synthetic wall.
    std::vector<fs::path> photo{photoSource / "webcam_0001.jpg"};
    {
        const QImage image = testsupport::SyntheticPhoto(testsupport::DefaultScene(7360, 4912));
        if (!image.save(QString::fromStdString(photo[0].string()), "JPG", 92)) {
            std::fprintf(stderr, "cannot write the JPEG\n");
            return 1;
        }
    }
    std::printf("folder: %d files of %d MB; photo: 7360 x 4912 JPEG of %.1f MB; %d runs each; "
                "plain copy buffer %zu KB\n",
                fileCount, fileMb, fs::file_size(photo[0]) / 1048576.0, runs, g_plainBuffer / 1024);

    auto op = [](int s) {
        cr_simple_net_op_t o;
        cr_simple_net_op_init(&o);
        o.word0 = 0;
        o.socket = uint32_t(s);
        return o;
    };
    Compare(
        "folder", "transfer_vs_plain_socket", runs, files, target,
        [&](int s) {
            cr_simple_net_op_t o = op(s);
            return crSendDirectory(&o, source.c_str()) == 0;
        },
        [&](int s) {
            cr_simple_net_op_t o = op(s);
            return crReceiveDirectory(&o, target.c_str()) == fileCount;
        });
    Compare(
        "photo", "photo_transfer_vs_plain_socket", runs, photo, photoTarget,
        [&](int s) {
            cr_simple_net_op_t o = op(s);
            return crSendFile(&o, photo[0].c_str()) == 0;
        },
        [&](int s) {
            cr_simple_net_op_t o = op(s);
            char *path = nullptr;
            const bool ok = crReceiveFile(&o, photoTarget.c_str(), &path) == 0;
            crFree(path);
            return ok;
        });
    fs::remove_all(scratch);
    return 0;
}
