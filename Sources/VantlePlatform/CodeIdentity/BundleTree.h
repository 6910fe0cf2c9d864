#pragma once

// The tree walk behind bundle digests: only folders and regular files with one link, each file
// hashed through the descriptor that was checked, reduced to a sorted entry list and one
// SHA-256 over it. Owners, times and extended attributes play no part; permission bits do.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class BundleTreeError : public Error {
public:
    enum class Case { unsafeTree };
    // what(): "A bundle contains an unsafe filesystem object (<detail>)."
    explicit BundleTreeError(std::string detail);
    Case kind() const noexcept { return Case::unsafeTree; }
    const std::string& detail() const noexcept { return detail_; }

private:
    std::string detail_;
};

struct BundleTreeEntry {
    enum class Kind : std::uint8_t { directory = 'D', regularFile = 'F' };
    std::string path;
    Kind kind = Kind::directory;
    std::uint16_t mode = 0;
    std::uint64_t size = 0;
    std::string contentSHA256;
    friend bool operator==(const BundleTreeEntry&, const BundleTreeEntry&) = default;
};

struct BundleTreeSnapshot {
    std::string digest;
    std::vector<BundleTreeEntry> entries;
    friend bool operator==(const BundleTreeSnapshot&, const BundleTreeSnapshot&) = default;
};

namespace BundleTree {

inline constexpr std::size_t maximumEntries = 20000;
inline constexpr std::size_t maximumPathBytes = 4096;

// Walks the tree at an absolute, standardised root. Relative paths named in leftOut are not
// visited and leave no entry (a signed manifest cannot cover itself). Throws BundleTreeError.
BundleTreeSnapshot snapshot(const std::string& root, const std::set<std::string>& leftOut = {});
// The digest of an entry list in the given order.
std::string digest(const std::vector<BundleTreeEntry>& sortedEntries);
// Hashes one file checked against the lstat record the walk took. Throws BundleTreeError.
std::string hashRegularFile(const std::string& path, const struct stat& expected);
// The path with "." and ".." removed lexically and no trailing slash; "" for an empty path.
std::string standardisedPath(std::string_view path);

}  // namespace BundleTree

// Bytes from hex text in either letter case; nothing for odd length or a pair that is not hex.
std::optional<Bytes> bytesFromHex(std::string_view hex);

// Lower-case hex SHA-256 of everything readable from a descriptor, in 1 MiB reads; nothing on a
// read error.
std::optional<std::string> sha256HexOfDescriptor(int descriptor);
// Lower-case hex SHA-1 (certificate pins only) and SHA-256 of bytes.
std::string sha1Hex(ByteView bytes);
std::string sha256Hex(ByteView bytes);

}  // namespace vantle
