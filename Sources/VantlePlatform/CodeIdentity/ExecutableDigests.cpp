#include "VantlePlatform/CodeIdentity/ExecutableDigests.h"

#include "VantlePlatform/Base/RealUser.h"
#include "VantlePlatform/CodeIdentity/BundleTree.h"
#include "VantlePlatform/CodeIdentity/CheckCache.h"
#include "VantlePlatform/Crypto/Hex.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace vantle::ExecutableDigests {

namespace {

// Kept entries beyond this many are swept when a new one is written: an install keeps five
// executables, and each update leaves the old files' entries behind.
constexpr std::size_t maximumKeptDigests = 32;

// "<device>:<inode>:<size>:<mtime s>.<ns>:<ctime s>.<ns>" in decimal; the device and inode lead,
// so that the entries of one file share a prefix.
std::string identityOf(const struct stat& status) {
    char text[160];
    std::snprintf(text, sizeof text, "%llu:%llu:%lld:%lld.%09ld:%lld.%09ld", static_cast<unsigned long long>(status.st_dev),
                  static_cast<unsigned long long>(status.st_ino), static_cast<long long>(status.st_size),
                  static_cast<long long>(status.st_mtim.tv_sec), status.st_mtim.tv_nsec, static_cast<long long>(status.st_ctim.tv_sec),
                  status.st_ctim.tv_nsec);
    return text;
}

std::string fileOf(const std::string& identity) { return identity.substr(0, identity.find(':', identity.find(':') + 1) + 1); }

bool sameStatus(const struct stat& a, const struct stat& b) { return identityOf(a) == identityOf(b); }

// Root's, and writable by nobody but root, for a user who is not root: only root can replace its
// bytes, and any change of them moves its times. (A group-write bit would also show an access
// list that lets someone else write it.)
bool userCannotChange(const struct stat& status) {
    return realUserId() != 0 && S_ISREG(status.st_mode) && status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Entries of this file's earlier states, and beyond the limit all others, are never asked for
// again.
void keep(const std::string& identity, const std::string& digest) {
    CheckCache::keep(digestService, identity, digest, maximumKeptDigests,
                     [&](const std::string& other, bool overFull) { return overFull || fileOf(other) == fileOf(identity); });
}

std::optional<std::string> hashWhole(int fd, const struct stat& before) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
    auto digest = sha256HexOfDescriptor(fd);
    struct stat after {};
    if (!digest || ::fstat(fd, &after) != 0 || !sameStatus(before, after)) return std::nullopt;
    return digest;
}

}  // namespace

std::optional<std::string> sha256Hex(int fd) {
    struct stat before {};
    if (::fstat(fd, &before) != 0) return std::nullopt;
    if (!userCannotChange(before)) return hashWhole(fd, before);

    const std::string identity = identityOf(before);
    if (auto digest = CheckCache::read(digestService, identity, Hex::isLowerDigest)) return digest;
    auto digest = hashWhole(fd, before);
    if (!digest) return std::nullopt;
    keep(identity, *digest);
    return digest;
}

}  // namespace vantle::ExecutableDigests
