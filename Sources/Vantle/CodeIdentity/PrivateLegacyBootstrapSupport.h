#pragma once

// The small checks the private bootstrap makes before it touches an installed app: hashing an
// archive it was given, proving its working folder is private, reading a bundle's version, and
// finding the one running copy of the canonical app.

#include "Vantle/CodeIdentity/PrivateLegacyBootstrapError.h"
#include "VantlePlatform/Process/ProcessIdentity.h"

#include <filesystem>
#include <optional>
#include <string>

namespace vantle::PrivateLegacyBootstrap {

// Lowercase hex SHA-256 of a file the caller has already found to be a regular file, read in
// 1 MiB pieces. A symbolic link now in its place is not followed. Throws SystemError.
std::string sha256OfRegularFile(const std::filesystem::path& file);

// The folder itself (a symbolic link is not followed) must be a directory owned by this user
// with exactly the permission bits 0700. Throws PrivateLegacyBootstrapError(unsafeInput).
void validatePrivateDirectory(const std::filesystem::path& folder);

// "CFBundleShortVersionString" of the bundle's Contents/Info.plist; nothing on any failure.
std::optional<std::string> bundleVersion(const std::filesystem::path& bundle);

// The process of this user, other than this one, that runs <target>/Contents/MacOS/Vantle (both
// paths resolved); 0 when none does. Throws PrivateLegacyBootstrapError(ambiguousCanonicalProcess)
// when two or more do, SystemError when the process list cannot be read.
pid_t canonicalGUIProcessID(const std::filesystem::path& target);

}  // namespace vantle::PrivateLegacyBootstrap
