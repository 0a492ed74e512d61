// The table of supported camera models: names, photo sizes and where each
// model's driver module lies. Plain C++ with no other dependency, so that a
// camera driver module built in this tree can use the same table.
#pragma once

#include <string>

// Number of models (12).
int getCamModelCount();
// 1 and the model text of row index; 0 and model untouched past the end.
int getCamModel(int index, std::string &model);
// 1 and the row of an exact, case-sensitive match; 0 and index -1 otherwise.
int getCamIndex(const std::string &model, int &index);
// 1 and the photo size for size 0 (large), 1 (medium) or 2 (small); 0 with the
// outputs untouched for a model not in the table or another size index.
int getCamRes(const std::string &model, int size, int &width, int &height);
// The row's module path, relative to the working directory
// (docs/camera-modules.md): "/cameras/d800/panoryx-camera.so" on Linux.
int getCamModulePath(const std::string &model, std::string &path);
// 1 and the model whose module folder has this name ("d800" -> "D800").
int getCamModelOfFolder(const std::string &folder, std::string &model);
