// What the photo benchmarks share: their command line and the median.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// [--runs N] [--width W --height H]; a photo of the largest camera by default.
struct PhotoBenchArgs {
    int runs = 5;
    int width = 7360;
    int height = 4912;
};

inline PhotoBenchArgs ParsePhotoBenchArgs(int argc, char **argv)
{
    PhotoBenchArgs args;
    // Options of one program that the others do not know are stepped over.
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs")
            args.runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--width")
            args.width = std::atoi(argv[++i]);
        else if (a == "--height")
            args.height = std::atoi(argv[++i]);
    }
    return args;
}

inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

} // namespace bench
