// Installs the virtual DSLR module for a camera model the way an installer
// does, pointed at a running simulator's camera service.
#pragma once

#include "TestSupport.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace capturetest {

// Puts the virtual camera module into dir/cameras/<folder> with its
// virtualcam.cfg (extra: further settings lines).
inline void installVirtualCamera(const std::filesystem::path &dir, const std::string &folder,
                                 uint16_t port, const std::string &extra = {})
{
    namespace fs = std::filesystem;
    fs::path target = dir / "cameras" / folder;
    fs::create_directories(target);
    // A new file, never a rewrite of one that may still be mapped.
    fs::remove(target / "panoryx-camera.so");
    fs::copy_file(VIRTUALCAM_MODULE, target / "panoryx-camera.so");
    testsupport::writeFile(target / "virtualcam.cfg",
                           "# test camera\nhost = 127.0.0.1\nport = " + std::to_string(port) +
                               "\ntimeout_ms = 60000\n" + extra);
}

} // namespace capturetest
