// The wall-corner pipeline on a synthetic photo of the largest camera
// (7360 x 4912): grey conversion, region growing from the centre with
// tolerance 120, closing and opening, contour tracing. Compared with the same
// steps in OpenCV, once on one thread and once on its default threads.
// Then the corner step from the photo file (its JPEG as the camera writes
// it): decode, grey, detection and the four corners, against OpenCV's imread
// and the same steps, one thread each.
//
//   bench_corner_pipeline [--runs N] [--width W --height H] [--warm-only | --ours-only]
//
// --warm-only runs just the warm-memory comparison, --ours-only just our
// pipeline with fresh memory (both for profiling).

#include "BenchSupport.h"
#include "BinaryBitmap.h"
#include "GrayConversion.h"
#include "PhotoFile.h"
#include "SnakeInitializationByRegionGrowing.h"
#include "SyntheticPhoto.h"
#include "WallCorners.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QTemporaryDir>

#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Snakes::ImageHandling;
using Clock = std::chrono::steady_clock;
using bench::Median;

namespace {

double ProcessCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

// A "VmRSS:" or "VmHWM:" value of this process in bytes.
size_t StatusBytes(const char *key)
{
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    size_t kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, std::strlen(key)) == 0)
            kb = std::strtoull(line + std::strlen(key), nullptr, 10);
    std::fclose(f);
    return kb * 1024;
}

// Peak resident memory that the step adds, measured in a child process so that
// every run starts from the same state: the child resets its high-water mark,
// runs the step once and reports how far the mark rose above its start.
// The step returns bytes of its own to leave out (its grey image).
size_t PeakResidentOf(const std::function<size_t()> &step)
{
    int fds[2];
    if (pipe(fds) != 0)
        return 0;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f); // resets VmHWM to VmRSS
            std::fclose(f);
        }
        const size_t before = StatusBytes("VmRSS:");
        const size_t excluded = step();
        const size_t peak = StatusBytes("VmHWM:");
        const size_t added = peak > before + excluded ? peak - before - excluded : 0;
        [[maybe_unused]] ssize_t n = write(fds[1], &added, sizeof added);
        _exit(0);
    }
    close(fds[1]);
    size_t added = 0;
    if (read(fds[0], &added, sizeof added) != ssize_t(sizeof added))
        added = 0;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return added;
}

int64_t CountSet(const cv::Mat &m)
{
    return cv::countNonZero(m);
}

int64_t CountSet(BinaryBitmap &b)
{
    b.Lock();
    int64_t n = 0;
    const uint8_t *d = b.Data();
    for (int64_t i = 0; i < int64_t(b.Stride()) * b.Height(); ++i)
        n += std::popcount(unsigned(d[i]));
    b.Unlock();
    return n;
}

// The region of a BinaryBitmap cut-out placed into a full-size 8-bit mask.
cv::Mat ToFullMask(BinaryBitmap &b, int colOffset, int rowOffset, int w, int h)
{
    cv::Mat full = cv::Mat::zeros(h, w, CV_8U);
    b.Lock();
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            if (b.CheckBit(x, y) && x + colOffset < w && y + rowOffset < h)
                full.at<uint8_t>(y + rowOffset, x + colOffset) = 255;
    b.Unlock();
    return full;
}

struct OurResult {
    double seconds = 0;
    double cpuSeconds = 0;
    int64_t regionPixels = 0;
    int outerPoints = 0;
    int innerPoints = 0;
    size_t greyBytes = 0;
    cv::Mat mask; // filled only when asked
};

OurResult RunOurs(const QImage &photo, bool keepMask, bool smoothing = true)
{
    OurResult result;
    const double c0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();

    QImage grey = ConvertColorBitmapToGrayscaleBitmap(photo);
    SnakeInitializationByRegionGrowing worker;
    worker.AssignBitmap(grey, 1.0f);
    worker.SetTolerance(120);
    worker.SetAutoDeletePercentalLength(100);
    worker.SetAutoThinOut(false);
    worker.SetPerformMorphologicalOperations(smoothing);
    worker.StartRegionGrowing(grey.width() / 2, grey.height() / 2);
    worker.IdleEvent().Wait();

    result.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    result.cpuSeconds = ProcessCpuSeconds() - c0;
    result.greyBytes = size_t(grey.sizeInBytes());
    BinaryBitmap &mask = const_cast<BinaryBitmap &>(*worker.RegionGrowingMask());
    result.regionPixels = CountSet(mask);
    result.outerPoints = worker.c_outer.numpoints;
    result.innerPoints = worker.c_inner.numpoints;
    if (keepMask)
        result.mask =
            ToFullMask(mask, worker.ColOffset(), worker.RowOffset(), photo.width(), photo.height());
    return result;
}

struct CvResult {
    double seconds = 0;
    double cpuSeconds = 0;
    size_t greyBytes = 0;
    int64_t regionPixels = 0;
    size_t contours = 0;
    size_t longestContour = 0;
    cv::Mat grey, grown, mask;
};

// floodFill's region (4-connected, fixed range, mask only) as a W x H mask.
cv::Mat CvGrow(const cv::Mat &grey, cv::Point seed)
{
    cv::Mat fillMask = cv::Mat::zeros(grey.rows + 2, grey.cols + 2, CV_8U);
    cv::floodFill(grey, fillMask, seed, cv::Scalar(255), nullptr, cv::Scalar(120), cv::Scalar(120),
                  4 | cv::FLOODFILL_FIXED_RANGE | cv::FLOODFILL_MASK_ONLY | (255 << 8));
    return fillMask(cv::Rect(1, 1, grey.cols, grey.rows));
}

CvResult RunOpenCv(const QImage &photo, bool keep)
{
    CvResult result;
    const cv::Mat bgra(photo.height(), photo.width(), CV_8UC4, const_cast<uchar *>(photo.bits()),
                       size_t(photo.bytesPerLine()));
    const double c0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();

    cv::Mat grey;
    cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
    const cv::Mat region = CvGrow(grey, cv::Point(grey.cols / 2, grey.rows / 2));
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    cv::Mat closed, opened;
    cv::morphologyEx(region, closed, cv::MORPH_CLOSE, kernel);
    cv::morphologyEx(closed, opened, cv::MORPH_OPEN, kernel);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(opened, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);

    result.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    result.cpuSeconds = ProcessCpuSeconds() - c0;
    result.greyBytes = grey.total();
    result.regionPixels = CountSet(opened);
    result.contours = contours.size();
    for (const auto &c : contours)
        result.longestContour = std::max(result.longestContour, c.size());
    if (keep) {
        result.grey = grey;
        result.grown = region.clone();
        result.mask = opened;
    }
    return result;
}

// The corners OpenCV's way: the longest contour, then per quadrant of the
// photo the point farthest from the contour's mean point.
bool CvCorners(const std::vector<std::vector<cv::Point>> &contours, int width, int height,
               std::array<cv::Point, 4> &corners)
{
    const std::vector<cv::Point> *longest = nullptr;
    for (const auto &c : contours)
        if (!longest || c.size() > longest->size())
            longest = &c;
    if (!longest || longest->empty())
        return false;
    double mx = 0, my = 0;
    for (const cv::Point &p : *longest) {
        mx += p.x;
        my += p.y;
    }
    mx /= double(longest->size());
    my /= double(longest->size());
    std::array<double, 4> best{0, 0, 0, 0};
    std::array<bool, 4> found{};
    for (const cv::Point &p : *longest) {
        const double cx = width * 0.5, cy = height * 0.5;
        int q;
        if (p.x < cx && p.y < cy)
            q = 0;
        else if (p.x > cx && p.y < cy)
            q = 1;
        else if (p.x < cx && p.y > cy)
            q = 2;
        else if (p.x > cx && p.y > cy)
            q = 3;
        else
            continue;
        const double d = std::hypot(p.x - mx, p.y - my);
        if (d > best[q]) {
            best[q] = d;
            corners[q] = p;
            found[q] = true;
        }
    }
    return found[0] && found[1] && found[2] && found[3];
}

struct FromFile {
    double seconds = 0, cpuSeconds = 0;
    std::array<cv::Point, 4> corners{};
    bool ok = false;
};

// The corner step as the wizard runs it on the photo file.
FromFile OursFromFile(const QString &file)
{
    FromFile r;
    const double c0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    const QImage photo = loadPhoto(file);
    const QImage grey = ConvertColorBitmapToGrayscaleBitmap(photo);
    const WallContour outer = FindScreenContour(grey);
    const auto corners =
        outer.numpoints > 0 ? CornersFromContour(outer, grey.width(), grey.height()) : std::nullopt;
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.cpuSeconds = ProcessCpuSeconds() - c0;
    if (corners) {
        r.ok = true;
        for (int i = 0; i < 4; ++i)
            r.corners[size_t(i)] = cv::Point((*corners)[size_t(i)].X, (*corners)[size_t(i)].Y);
    }
    return r;
}

FromFile OpenCvFromFile(const std::string &file)
{
    FromFile r;
    const double c0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    const cv::Mat bgr = cv::imread(file, cv::IMREAD_COLOR);
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    const cv::Mat region = CvGrow(grey, cv::Point(grey.cols / 2, grey.rows / 2));
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    cv::Mat closed, opened;
    cv::morphologyEx(region, closed, cv::MORPH_CLOSE, kernel);
    cv::morphologyEx(closed, opened, cv::MORPH_OPEN, kernel);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(opened, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    r.ok = CvCorners(contours, grey.cols, grey.rows, r.corners);
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.cpuSeconds = ProcessCpuSeconds() - c0;
    return r;
}

std::string Times(const std::vector<double> &v)
{
    std::string s;
    for (double t : v)
        s += std::to_string(int(std::lround(t * 1000))) + " ";
    return s + "ms";
}

} // namespace

int main(int argc, char **argv)
{
    const bench::PhotoBenchArgs args = bench::ParsePhotoBenchArgs(argc, argv);
    const int runs = args.runs, width = args.width, height = args.height;
    auto hasOption = [&](const char *option) {
        return std::find_if(argv + 1, argv + argc,
                            [&](const char *a) { return std::string(a) == option; }) != argv + argc;
    };
    const bool warmOnly = hasOption("--warm-only");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The worker's trace lines and its line on standard output would only
    // repeat once per run.
    CustomThread::SetTraceWriter([](const std::string &) {});
    std::cout.rdbuf(nullptr);
    std::printf("photo %d x %d, %d runs each, OpenCV %s, default threads %d\n", width, height, runs,
                CV_VERSION, cv::getNumThreads());
    const QImage photo = testsupport::SyntheticPhoto(testsupport::DefaultScene(width, height));
    const int defaultThreads = cv::getNumThreads();
    if (hasOption("--ours-only")) {
        std::vector<double> ours, oursCpu;
        for (int r = 0; r < runs; ++r) {
            const OurResult o = RunOurs(photo, false);
            ours.push_back(o.seconds);
            oursCpu.push_back(o.cpuSeconds);
        }
        std::printf("ours          %s, median %.1f ms (cpu %.1f)\n", Times(ours).c_str(),
                    Median(ours) * 1e3, Median(oursCpu) * 1e3);
        return 0;
    }

    // Memory first, while OpenCV has not started its thread pool in this
    // process (the children are forked from it).
    size_t ourPeak = 0, cvPeak1 = 0, cvPeakMt = 0;
    if (!warmOnly) {
        ourPeak = PeakResidentOf([&] { return RunOurs(photo, false).greyBytes; });
        cvPeak1 = PeakResidentOf([&] {
            cv::setNumThreads(1);
            return RunOpenCv(photo, false).greyBytes;
        });
        cvPeakMt = PeakResidentOf([&] { return RunOpenCv(photo, false).greyBytes; });
    }

    // Both pipelines once more with an allocator that keeps freed memory for
    // reuse, so neither pays for fresh pages (which dominate OpenCV's time
    // above when page faults are dear, as on virtual machines): the steady
    // state of a wizard that runs the step photo after photo. Also one plain
    // copy of the photo's pixels into reused memory: the floor no pipeline
    // that reads the photo once can beat.
    std::fflush(stdout);
    if (const pid_t pid = fork(); pid == 0) {
        mallopt(M_MMAP_THRESHOLD, 1 << 30);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        cv::setNumThreads(1);
        const size_t photoBytes = size_t(photo.sizeInBytes());
        std::vector<uint8_t> copy(photoBytes, 1);
        auto copyPhoto = [&] {
            const auto t0 = Clock::now();
            std::memcpy(copy.data(), photo.constBits(), photoBytes);
            asm volatile("" ::"r"(copy.data()) : "memory");
            return std::chrono::duration<double>(Clock::now() - t0).count();
        };
        RunOurs(photo, false);
        RunOpenCv(photo, false);
        copyPhoto();
        std::vector<double> ours, theirs, oursCpu, theirsCpu, copies;
        for (int r = 0; r < runs; ++r) {
            const OurResult o = RunOurs(photo, false);
            ours.push_back(o.seconds);
            oursCpu.push_back(o.cpuSeconds);
            const CvResult c = RunOpenCv(photo, false);
            theirs.push_back(c.seconds);
            theirsCpu.push_back(c.cpuSeconds);
            copies.push_back(copyPhoto());
        }
        std::printf("warm ours      %s, median %.1f ms (cpu %.1f)\n", Times(ours).c_str(),
                    Median(ours) * 1e3, Median(oursCpu) * 1e3);
        std::printf("warm opencv 1t %s, median %.1f ms (cpu %.1f)\n", Times(theirs).c_str(),
                    Median(theirs) * 1e3, Median(theirsCpu) * 1e3);
        std::printf("photo copy     %s, median %.1f ms (%zu bytes)\n", Times(copies).c_str(),
                    Median(copies) * 1e3, photoBytes);
        std::printf("cpu ratio corner_pipeline_warm_vs_opencv_1t %.3f\n",
                    Median(oursCpu) / Median(theirsCpu));
        std::printf("ratio corner_pipeline_warm_vs_opencv_1t %.3f\n",
                    Median(ours) / Median(theirs));
        std::printf("ratio corner_pipeline_vs_photo_copy %.3f\n", Median(ours) / Median(copies));
        std::fflush(stdout);
        _exit(0);
    } else if (pid > 0) {
        waitpid(pid, nullptr, 0);
    }
    if (warmOnly)
        return 0;

    // Same region? Checked once, outside the timing.
    {
        OurResult ours = RunOurs(photo, true);
        cv::setNumThreads(1);
        CvResult theirs = RunOpenCv(photo, true);
        cv::setNumThreads(defaultThreads);
        const int64_t differing = cv::countNonZero(ours.mask != theirs.mask);
        std::printf("check: final region ours %lld px, OpenCV %lld px, %lld px differ\n",
                    (long long)ours.regionPixels, (long long)theirs.regionPixels,
                    (long long)differing);
        std::printf("check: ours kept %d outer and %d inner contour points; OpenCV %zu contours, "
                    "longest %zu points\n",
                    ours.outerPoints, ours.innerPoints, theirs.contours, theirs.longestContour);
        if (differing != 0) {
            // Explain it: grow with OpenCV on our grey image, and compare the
            // grey images themselves.
            QImage grey = ConvertColorBitmapToGrayscaleBitmap(photo);
            const cv::Mat ourGrey(grey.height(), grey.width(), CV_8U, grey.bits(),
                                  size_t(grey.bytesPerLine()));
            const int64_t greyDiffers = cv::countNonZero(ourGrey != theirs.grey);
            const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
            cv::Mat region = CvGrow(ourGrey, cv::Point(width / 2, height / 2)), closed, opened;
            cv::morphologyEx(region, closed, cv::MORPH_CLOSE, kernel);
            cv::morphologyEx(closed, opened, cv::MORPH_OPEN, kernel);
            const int64_t sameInput = cv::countNonZero(ours.mask != opened);
            std::printf("check: grey values differ at %lld px (OpenCV rounds, ours truncates); "
                        "OpenCV on our grey image differs from ours at %lld px\n",
                        (long long)greyDiffers, (long long)sameInput);
            if (sameInput != 0)
                std::printf("check: FAILED, the regions differ on the same input\n");
        }
    }

    // Runs interleaved so that load from elsewhere spreads over all three.
    std::vector<double> ours, cv1, cvmt, oursCpu, cv1Cpu;
    for (int r = 0; r < runs; ++r) {
        const OurResult o = RunOurs(photo, false);
        ours.push_back(o.seconds);
        oursCpu.push_back(o.cpuSeconds);
        cv::setNumThreads(1);
        const CvResult c1 = RunOpenCv(photo, false);
        cv1.push_back(c1.seconds);
        cv1Cpu.push_back(c1.cpuSeconds);
        cv::setNumThreads(defaultThreads);
        cvmt.push_back(RunOpenCv(photo, false).seconds);
    }
    std::printf("ours          %s, median %.1f ms\n", Times(ours).c_str(), Median(ours) * 1e3);
    std::printf("opencv 1t     %s, median %.1f ms\n", Times(cv1).c_str(), Median(cv1) * 1e3);
    std::printf("opencv mt     %s, median %.1f ms\n", Times(cvmt).c_str(), Median(cvmt) * 1e3);
    // Processor time (all threads, user and system) is less disturbed by other
    // load on the machine than wall time; shown for the one-thread comparison.
    std::printf("cpu ours      %s, median %.1f ms\n", Times(oursCpu).c_str(),
                Median(oursCpu) * 1e3);
    std::printf("cpu opencv 1t %s, median %.1f ms\n", Times(cv1Cpu).c_str(), Median(cv1Cpu) * 1e3);
    std::printf("cpu ratio corner_pipeline_vs_opencv_1t %.3f\n", Median(oursCpu) / Median(cv1Cpu));
    std::printf("ratio corner_pipeline_vs_opencv_1t %.3f\n", Median(ours) / Median(cv1));
    std::printf("ratio corner_pipeline_vs_opencv_mt %.3f\n", Median(ours) / Median(cvmt));
    // Resident memory the pipeline adds beyond the photo and its grey image.
    std::printf("peak_mask_memory ours %.1f MB, opencv_1t %.1f MB, opencv_mt %.1f MB\n",
                ourPeak / 1048576.0, cvPeak1 / 1048576.0, cvPeakMt / 1048576.0);
    // The corner step from the photo file, one thread each, alternating.
    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath(QStringLiteral("00000009.jpg"));
    if (!photo.save(file, "JPG", 92)) {
        std::printf("cannot write %s\n", qPrintable(file));
        return 1;
    }
    cv::setNumThreads(1);
    std::vector<double> oursFile, cvFile, oursFileCpu, cvFileCpu;
    FromFile lastOurs, lastCv;
    for (int r = 0; r < runs; ++r) {
        lastOurs = OursFromFile(file);
        oursFile.push_back(lastOurs.seconds);
        oursFileCpu.push_back(lastOurs.cpuSeconds);
        lastCv = OpenCvFromFile(file.toStdString());
        cvFile.push_back(lastCv.seconds);
        cvFileCpu.push_back(lastCv.cpuSeconds);
    }
    cv::setNumThreads(defaultThreads);
    if (!lastOurs.ok || !lastCv.ok) {
        std::printf("check: FAILED, corners from the file: ours %s, OpenCV %s\n",
                    lastOurs.ok ? "found" : "none", lastCv.ok ? "found" : "none");
        return 1;
    }
    double apart = 0;
    for (size_t i = 0; i < 4; ++i)
        apart = std::max(apart, std::hypot(lastOurs.corners[i].x - lastCv.corners[i].x,
                                           lastOurs.corners[i].y - lastCv.corners[i].y));
    std::printf("check: corners from the file, ours and OpenCV's at most %.1f px apart\n", apart);
    std::printf("from file ours      %s, median %.1f ms (cpu %.1f)\n", Times(oursFile).c_str(),
                Median(oursFile) * 1e3, Median(oursFileCpu) * 1e3);
    std::printf("from file opencv 1t %s, median %.1f ms (cpu %.1f)\n", Times(cvFile).c_str(),
                Median(cvFile) * 1e3, Median(cvFileCpu) * 1e3);
    std::printf("cpu ratio corner_step_from_file_vs_opencv_1t %.3f\n",
                Median(oursFileCpu) / Median(cvFileCpu));
    std::printf("ratio corner_step_from_file_vs_opencv_1t %.3f\n",
                Median(oursFile) / Median(cvFile));
    return 0;
}
