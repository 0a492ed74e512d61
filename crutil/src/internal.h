// Limits shared by the parts of crutil.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crutil {

constexpr size_t kMaxChunkText = 64u << 20;  // one chunk file or block as text
constexpr size_t kMaxString = 16u << 20;     // one string, in a file or on the wire
constexpr size_t kMaxOptionValues = 1000000; // values of one option
constexpr size_t kMaxDirectoryFiles = 65536; // files of one directory transfer
constexpr size_t kMaxFileName = 255;         // bytes of a received file name
// One received file: a full-size camera photo (about 60 MB) fits with room
// to spare; a peer cannot fill the disk with an endless one.
constexpr uint64_t kMaxReceivedFile = uint64_t(256) << 20;

} // namespace crutil
