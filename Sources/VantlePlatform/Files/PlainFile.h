#pragma once

#include "VantlePlatform/Base/Bytes.h"

#include <cstddef>
#include <filesystem>
#include <optional>

namespace vantle {

// Reads a regular file without following a symbolic link; nothing when it cannot be read.
std::optional<Bytes> readPlainFile(const std::filesystem::path& path);
// The same, also nothing for a file of more than maximumBytes (exactly that many are read); a
// larger file is never read whole.
std::optional<Bytes> readPlainFile(const std::filesystem::path& path, std::size_t maximumBytes);

}  // namespace vantle
