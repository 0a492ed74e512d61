// panoryx-camcheck: checks a camera installation from the command line, the
// way the photo capture window uses it: finds and loads the module of a
// model (below the working directory, or the installed one), lists shutter
// speeds and apertures, focuses and takes one photo into a folder.
//
//   panoryx-camcheck --list-models     every model and where its module goes
//   panoryx-camcheck [--model D800] [--dir FOLDER] [--number N]
//                    [--shutter N] [--aperture N] [--no-focus] [--preview FILE.png]
//
// --shutter / --aperture select entry N (1-based) before the photo. Exit
// status 0 when a photo was written. --preview also writes the photo scaled to
// 1024 pixels across, to look at.

#include "CameraAdapter.h"
#include "DialogService.h"
#include "PhotoFile.h"

#include <QImage>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// A driver question on the command line: shown, and answered with the
// cautious choice (Cancel or No when offered).
class CommandLineDialogs : public DialogService {
public:
    // The question is written to stderr and answered at once, without reading input. OkCancel and
    // YesNoCancel get Cancel, YesNo gets No, and every other button set gets Ok.
    DialogResult show(const QString &text, const QString &caption, DialogButtons buttons,
                      DialogIcon) override
    {
        std::fprintf(stderr, "camcheck: question \"%s\": %s\n", caption.toUtf8().constData(),
                     text.toUtf8().constData());
        switch (buttons) {
        case DialogButtons::OkCancel:
        case DialogButtons::YesNoCancel:
            return DialogResult::Cancel;
        case DialogButtons::YesNo:
            return DialogResult::No;
        default:
            return DialogResult::Ok;
        }
    }
};

int usage()
{
    std::fputs("usage: panoryx-camcheck --list-models\n"
               "       panoryx-camcheck [--model D800] [--dir FOLDER] [--number N]\n"
               "                        [--shutter N] [--aperture N] [--no-focus]\n"
               "                        [--preview FILE.png]\n",
               stderr);
    // Exit status 2 marks a bad command line, apart from 1 for a failed check.
    return 2;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv)
{
    std::string model = "D800", dir = ".", preview;
    long number = 1, shutter = 0, aperture = 0;
    bool focusFirst = true;
    // --list-models works only as the sole argument. With anything else it reaches the loop below
    // as an unknown option and ends in usage.
    if (argc == 2 && std::string(argv[1]) == "--list-models") {
        for (int i = 0; i < getCamModelCount(); ++i) {
            std::string name, relative;
            getCamModel(i, name);
            getCamModulePath(name, relative);
            // The relative path is printed after a ".", the same form the not-found message below
            // uses.
            std::printf("%s .%s\n", name.c_str(), relative.c_str());
        }
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // value() consumes the next argument by advancing i. An option given last gets nullptr, so
        // its branch fails and usage runs; e.g. "--dir" alone exits with 2.
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        const char *v = nullptr;
        if (arg == "--no-focus")
            focusFirst = false;
        else if (arg == "--model" && (v = value()))
            model = v;
        else if (arg == "--preview" && (v = value()))
            preview = v;
        else if (arg == "--dir" && (v = value()))
            dir = v;
        else if (arg == "--number" && (v = value()))
            number = std::strtol(v, nullptr, 10);
        else if (arg == "--shutter" && (v = value()))
            shutter = std::strtol(v, nullptr, 10);
        else if (arg == "--aperture" && (v = value()))
            aperture = std::strtol(v, nullptr, 10);
        else
            return usage();
    }
    CommandLineDialogs dialogs;
    // The dialog service is installed before the module loads, so driver questions during loading
    // are answered here. It is removed again before exit.
    installDialogService(&dialogs);

    std::string path;
    if (!Search_Module(path, model)) {
        std::string relative;
        getCamModulePath(model, relative);
        std::fprintf(stderr, "camcheck: no module for \"%s\" (looked for .%s and %s%s)\n",
                     model.c_str(), relative.c_str(), installedModuleFolder().c_str(),
                     relative.c_str());
        return 1;
    }
    std::printf("camcheck: loading %s\n", path.c_str());
    std::fflush(stdout);
    if (!Load_Module(path))
        return 1;
    // The record is passed to every module call. It is released after Close_Module and before
    // Unload_Module.
    auto record = std::make_unique<RefObj>();
    InitRefObj(record.get());
    uint32_t offered = 0, camera = 0;
    int status = 1;
    // Each step runs only if the ones before it succeeded; any failure skips to the cleanup with
    // status 1.
    if (!Command_Open(nullptr, record.get(), 0) || !EnumCapabilities(record.get(), &offered) ||
        !SetProc(record.get()) || !SelectSource(record.get(), 1, &camera)) {
        std::fprintf(stderr, "camcheck: the module cannot be prepared\n");
    } else {
        std::printf("camcheck: module %s (%u operations), camera id %u\n", path.c_str(), offered,
                    camera);
        uint32_t current = 0, count = 0;
        std::vector<std::string> texts;
        bool lists = GetShutterSpeed(record.get(), camera, &current, &texts, &count);
        if (lists) {
            // current is printed plus one, so index 0 shows as 1, matching the 1-based --shutter
            // and --aperture numbers.
            std::printf("shutter speeds (%u, current %u):", count, current + 1);
            for (const auto &text : texts)
                std::printf(" %s", text.c_str());
            std::printf("\n");
        }
        // current, texts and count are reused for the apertures, which are read only if the
        // shutter speeds were.
        lists = lists && GetAperture(record.get(), camera, &current, &texts, &count);
        if (lists) {
            std::printf("apertures (%u, current %u):", count, current + 1);
            for (const auto &text : texts)
                std::printf(" %s", text.c_str());
            std::printf("\n");
        }
        // The 1-based entry is passed as given, without a range check here.
        if (lists && shutter > 0)
            SetShutterSpeed(record.get(), camera, uint32_t(shutter));
        if (lists && aperture > 0)
            SetAperture(record.get(), camera, uint32_t(aperture));
        auto started = std::chrono::steady_clock::now();
        // focused stays true when focusing is skipped or the lists failed. A failed focus is only
        // reported and does not stop the capture.
        bool focused = !lists || !focusFirst || focus(record.get(), camera);
        if (lists && focusFirst)
            std::printf("focus: %s (%.2f s)\n", focused ? "ok" : "failed", secondsSince(started));
        // The module's globals set the folder and the starting number; g_lastphotofile reports the
        // written file.
        g_photopath = dir;
        g_startindex = int32_t(number);
        started = std::chrono::steady_clock::now();
        if (!lists) {
            std::fprintf(stderr, "camcheck: the camera's lists cannot be read\n");
        } else if (!capture(record.get(), camera)) {
            std::fprintf(stderr, "camcheck: the capture failed\n");
        } else if (g_lastphotofile.empty()) {
            std::fprintf(stderr, "camcheck: the camera took the picture, but no image arrived\n");
        } else {
            std::printf(
                "photo: %s (%llu bytes) in %.2f s\n", g_lastphotofile.c_str(),
                static_cast<unsigned long long>(std::filesystem::file_size(g_lastphotofile)),
                secondsSince(started));
            // Success is set before the preview, and a preview that cannot be written sets the
            // status back to 1.
            status = 0;
            if (!preview.empty()) {
                const QImage photo = loadPhoto(QString::fromStdString(g_lastphotofile));
                // scaledToWidth keeps the aspect ratio: a 6000 x 4000 photo becomes 1024 x about
                // 683.
                if (photo.isNull() || !photo.scaledToWidth(1024, Qt::SmoothTransformation)
                                           .save(QString::fromStdString(preview))) {
                    std::fprintf(stderr, "camcheck: no preview written to %s\n", preview.c_str());
                    status = 1;
                } else {
                    std::printf("preview: %s (photo %d x %d)\n", preview.c_str(), photo.width(),
                                photo.height());
                }
            }
        }
    }
    // This cleanup runs on every path once the module has loaded, including when preparing it
    // failed.
    Close_Module(record.get());
    record.reset();
    Unload_Module();
    installDialogService(nullptr);
    return status;
}
