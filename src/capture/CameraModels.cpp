/*
 * Holds a fixed table of camera models, each with a module subfolder name and three photo sizes,
 * ended by a row named "none". Every lookup stops at that row, so it is never counted, matched or
 * returned. findRow does an exact, case-sensitive name match, and the other functions read counts,
 * indices, sizes and module paths from the row it finds. Module paths join a platform-specific
 * cameras folder, the row's folder and the module file name.
 */
#include "CameraModels.h"

#include <cstdint>
#include <string_view>

namespace {

// Each row holds the model name, its subfolder below the cameras folder, and three width/height
// pairs (large, medium, small) stored as size[2k] and size[2k+1].
struct CamModelRow {
    const char *model;
    const char *folder;
    int32_t size[6];
};

// A row named "none" ends the table.
constexpr CamModelRow kCamModels[] = {
    {"D5000", "d5000", {4288, 2848, 3216, 2136, 2144, 1424}},
    {"D5100", "d5100", {4928, 3264, 3696, 2448, 2464, 1632}},
    {"D5200", "d5200", {6000, 4000, 4496, 3000, 2992, 2000}},
    {"D5300", "d5300", {6000, 4000, 4496, 3000, 2992, 2000}},
    {"D300", "d300", {4288, 2848, 3216, 2136, 2144, 1424}},
    {"D600", "d600", {6016, 4016, 4512, 3008, 3008, 2008}},
    {"D610", "d610", {6016, 4016, 4512, 3008, 3008, 2008}},
    {"D700", "d700", {4256, 2832, 3184, 2120, 2128, 1416}},
    {"D3S", "d3s", {4256, 2832, 3184, 2120, 2128, 1416}},
    {"D4", "d4", {4928, 3280, 3696, 2456, 2464, 1640}},
    {"D7000", "d7000", {4928, 3264, 3696, 2448, 2464, 1632}},
    {"D800", "d800", {7360, 4912, 5520, 3680, 3680, 2456}},
    {"none", "", {0, 0, 0, 0, 0, 0}},
};

#if defined(_WIN32)
constexpr const char *kModuleFolder = "\\cameras\\";
constexpr const char *kModuleFile = "\\panoryx-camera.dll";
#else
constexpr const char *kModuleFolder = "/cameras/";
constexpr const char *kModuleFile = "/panoryx-camera.so";
#endif

// A linear scan that returns at the end row before comparing it, so even the model text "none"
// finds nothing.
const CamModelRow *findRow(const std::string &model)
{
    for (const CamModelRow &row : kCamModels) {
        if (std::string_view(row.model) == "none")
            return nullptr;
        if (model == row.model)
            return &row;
    }
    return nullptr;
}

} // namespace

int getCamModelCount()
{
    int count = 0;
    while (std::string_view(kCamModels[count].model) != "none")
        ++count;
    return count;
}

int getCamModel(int index, std::string &model)
{
    if (index < 0 || index >= getCamModelCount())
        return 0;
    model = kCamModels[index].model;
    return 1;
}

int getCamIndex(const std::string &model, int &index)
{
    const CamModelRow *row = findRow(model);
    // The pointer difference from the table start is the 0-based row index.
    index = row ? int(row - kCamModels) : -1;
    return row ? 1 : 0;
}

int getCamRes(const std::string &model, int size, int &width, int &height)
{
    const CamModelRow *row = findRow(model);
    // Only size indices 0 to 2 are valid; size 1 reads size[2] and size[3] of the row.
    if (!row || size < 0 || size > 2)
        return 0;
    width = row->size[2 * size];
    height = row->size[2 * size + 1];
    return 1;
}

int getCamModulePath(const std::string &model, std::string &path)
{
    const CamModelRow *row = findRow(model);
    if (!row)
        return 0;
    // A row folder "abc" gives "/cameras/abc/panoryx-camera.so" outside Windows and
    // "\cameras\abc\panoryx-camera.dll" on Windows.
    path = std::string(kModuleFolder) + row->folder + kModuleFile;
    return 1;
}

int getCamModelOfFolder(const std::string &folder, std::string &model)
{
    // The loop bound excludes the end row, so its empty folder name is never matched.
    for (int i = 0; i < getCamModelCount(); ++i)
        if (folder == kCamModels[i].folder) {
            model = kCamModels[i].model;
            return 1;
        }
    return 0;
}
