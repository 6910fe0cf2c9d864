#pragma once

// File helpers the tests share: a file's text or bytes, written or read whole, and its permission bits.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <istream>
#include <string>
#include <vector>

namespace vantle::testing {

// What is left in a stream, read a buffer at a time: building a string from stream iterators
// takes a call per byte, which over a bundle's executables cost the update tests most of their time.
inline std::string readRest(std::istream& stream) {
    std::string text;
    char buffer[1 << 16];
    while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) text.append(buffer, static_cast<std::size_t>(stream.gcount()));
    return text;
}

// A file's bytes; empty when it cannot be opened.
inline std::string readText(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return readRest(stream);
}

// A file's bytes as a byte vector, for the tests that compare or decode raw bytes; empty when it
// cannot be opened.
inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& file) {
    const std::string text = readText(file);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

inline void writeText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream << text;
}

// The permission bits of a file or folder itself, not of what a link names.
inline mode_t modeOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

}  // namespace vantle::testing
