#pragma once

// A program to start opened once, so that what is judged is what runs: the file a path names,
// links followed, opened without reading it (a program the person may run but not read opens too,
// a FIFO does not block), with the name of the file it is and whether it is a `#!` script.

#include "VantlePlatform/Files/FileDescriptor.h"

#include <filesystem>
#include <optional>
#include <string>

namespace vantle {

struct ProgramFile {
    FileDescriptor file;   // O_PATH: good for fexecve and for naming, not for reading
    std::string fileName;  // the last component of the file's own path, not of the link to it
    bool script = false;   // starts with "#!" (read through the same open file)

    // Nothing for anything but a regular file, or a file already unlinked, whose name no longer
    // says what it is.
    static std::optional<ProgramFile> open(const std::filesystem::path& path);
};

}  // namespace vantle
