#pragma once

// Fills what the origin options leave open from the caller's environment variables and
// working directory. Never fails; derived values are validated by the carrying document.

#include "VantleDocuments/AgentRequestOrigin.h"
#include "VantleDocuments/OriginOptions.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vantle::OriginDerivation {

using Environment = std::map<std::string, std::string>;

// Each field: the option when given, else the derived value.
AgentRequestOrigin resolve(const Environment& environment, const std::filesystem::path& workingDirectory, const OriginOptions& options);
// "codex", "pi", "claude", "hermes" or "shell", by the first matching variable test.
std::string detectHarness(const Environment& environment);
std::optional<std::string> detectModel(const Environment& environment);
std::optional<std::string> detectSession(const Environment& environment);
// The lower-cased name of the nearest folder at or above the working directory that holds a
// ".git" entry and is an identifier of at most 64 characters; else the working directory's own
// lower-cased name when it is such an identifier; else nothing.
std::optional<std::string> deriveProject(const std::filesystem::path& workingDirectory);

}  // namespace vantle::OriginDerivation
