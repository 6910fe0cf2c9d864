#pragma once

#include "VantlePlatform/Base/Bytes.h"

#include <filesystem>
#include <optional>

namespace vantle {

// Reads a regular file without following a symbolic link; nothing when it cannot be read.
std::optional<Bytes> readPlainFile(const std::filesystem::path& path);

}  // namespace vantle
