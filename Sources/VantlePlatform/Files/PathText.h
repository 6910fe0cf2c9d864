#pragma once

// Paths given as text by a setting or another process, checked before anything is opened by them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::PathText {

// True for "/a/b": absolute, no trailing slash, and no empty, "." or ".." part, so the text names
// one place without depending on how the folders on its way resolve.
bool isNormalizedAbsolute(std::string_view path) noexcept;

// The place `path` names as the file system resolves it now: every link followed, no "." or ".."
// part. Nothing when a part is missing or cannot be searched.
std::optional<std::string> resolved(const std::filesystem::path& path);

}  // namespace vantle::PathText
