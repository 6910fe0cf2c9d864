#pragma once

// Paths given as text by a setting or another process, checked before anything is opened by them.

#include <string_view>

namespace vantle::PathText {

// True for "/a/b": absolute, no trailing slash, and no empty, "." or ".." part, so the text names
// one place without depending on how the folders on its way resolve.
bool isNormalizedAbsolute(std::string_view path) noexcept;

}  // namespace vantle::PathText
