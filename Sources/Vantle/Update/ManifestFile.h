#pragma once

// A release manifest given as a file, as the local update and the older install's first update
// read it: by descriptor (FolderHandle::openForReading) and at most one byte past the bound, so
// that a larger file is seen to be larger without being held.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FolderHandle.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace vantle::ManifestFile {

// The file's bytes, at most `limit` + 1. `fail`, which throws the caller's error, is called where
// the file cannot be opened or read, errno still telling why.
template <class Fail>
Bytes read(const std::filesystem::path& path, std::size_t limit, Fail&& fail) {
    FileDescriptor file = FolderHandle::openForReading(path);
    if (!file.isOpen()) fail();
    Bytes bytes;
    std::uint8_t chunk[4096];
    while (bytes.size() <= limit) {
        const auto got = file.readSome(chunk, sizeof chunk);
        if (got < 0) fail();
        if (got == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}

}  // namespace vantle::ManifestFile
