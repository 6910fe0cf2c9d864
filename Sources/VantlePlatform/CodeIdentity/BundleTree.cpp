/*
 * Reduces a folder to one SHA-256 that depends on the paths, permission bits, file sizes and file
 * contents below it. snapshot() checks the root, walk() collects an entry for each folder and file
 * it visits, and digest() hashes the entries once they are sorted. What was seen by its status and
 * is then opened must be the same object both times, or the walk ends in a BundleTreeError. The
 * first failure throws, so a caller never gets a snapshot of part of a tree.
 */
#include "VantlePlatform/CodeIdentity/BundleTree.h"

#include "VantlePlatform/CodeIdentity/ExecutableDigests.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Net/ProtectedGroup.h"

#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Crypto/OpenSSLSupport.h"

#include <openssl/evp.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace vantle {

namespace {

constexpr std::size_t chunkBytes = 1 << 20;

using OpenSSLSupport::DigestContext;

// Finishes the context, so it is called once for each digest. The algorithm sets the length: 32
// bytes for SHA-256, so 64 hex digits.
std::string hexOfDigest(EVP_MD_CTX* context) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, out, &length) != 1) throw std::runtime_error("digest failure");
    return Hex::encode(ByteView(out, length));
}

// The algorithm is looked up by its OpenSSL name; an unknown name yields null, and the failed
// start then throws.
std::string hexDigestOf(const char* algorithm, ByteView bytes) {
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_get_digestbyname(algorithm), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1) {
        throw std::runtime_error("digest failure");
    }
    return hexOfDigest(context.get());
}

// Writes the lowest `bytes` bytes of the value, highest first: 300 in 2 bytes is 0x01 0x2c. Higher
// bits are dropped, so the width must fit the value.
void appendBigEndian(Bytes& out, std::uint64_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Compares bytes as unsigned and ignores the locale, so the order, and with it the digest, is the
// same on every machine: 0xc3 sorts after 'z'.
bool lessByBytes(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
}

// `info` is the entry's status as its folder's listing saw it (a folder only the group may pass
// lets no path reach what it holds), or nothing for the root.
void walk(const std::string& absolute, const std::string& relative, const std::set<std::string>& leftOut,
          std::vector<BundleTreeEntry>& entries, std::optional<struct stat> seen = std::nullopt) {
    // Checked before an entry is added: the 20000th passes and the next one throws. A NUL would
    // cut the path short where it is handed on as a C string.
    if (entries.size() >= BundleTree::maximumEntries || relative.find('\0') != std::string::npos ||
        relative.size() > BundleTree::maximumPathBytes) {
        throw BundleTreeError("entry limit or path at " + relative);
    }
    struct stat info {};
    // lstat does not follow a symbolic link, so a root that is one reaches the throw at the end.
    if (seen)
        info = *seen;
    else if (::lstat(absolute.c_str(), &info) != 0)
        throw BundleTreeError("lstat failed at " + relative);
    // Keeps the set-id and sticky bits along with the nine permission bits; the file type is
    // recorded as the entry's kind.
    const auto mode = static_cast<std::uint16_t>(info.st_mode & 07777);
    if (S_ISDIR(info.st_mode)) {
        // A folder's size is recorded as 0, as what stat reports for one depends on the
        // filesystem. An empty folder still leaves an entry.
        entries.push_back({relative, BundleTreeEntry::Kind::directory, mode, 0, ""});
        std::vector<std::pair<std::string, struct stat>> children;
        // A folder only the group may pass (the launcher's) is listed with the group held, and
        // what it holds is looked at through the folder opened.
        FileDescriptor listed = ProtectedGroup::openInstalledFolderForListing(absolute);
        struct stat opened {};
        // Device and inode show that the folder opened is the one whose status was seen, not
        // another put at its path in between.
        if (!listed.isOpen() || ::fstat(listed.get(), &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino)
            throw BundleTreeError("directory read failed at " + relative);
        // On success the stream owns the descriptor and closedir closes it, so it is released
        // below; on failure `listed` still closes it.
        DIR* directory = ::fdopendir(listed.get());
        if (directory == nullptr) throw BundleTreeError("directory read failed at " + relative);
        (void)listed.release();
        // readdir returns null both at the end and on an error. Only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        int readError = 0;
        while (dirent* item = ::readdir(directory)) {
            std::string name(item->d_name);
            if (name != "." && name != "..") {
                struct stat child {};
                if (!ProtectedGroup::statusInInstalledFolder(::dirfd(directory), name, child)) {
                    // EIO stands in for an errno of 0, so that a failed status is not taken for a
                    // complete listing.
                    readError = errno != 0 ? errno : EIO;
                    break;
                }
                children.emplace_back(std::move(name), child);
            }
            errno = 0;
        }
        if (readError == 0) readError = errno;
        ::closedir(directory);
        if (readError != 0) throw BundleTreeError("directory read failed at " + relative);
        std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return lessByBytes(a.first, b.first); });
        // The folder is closed by now, so a deep tree does not hold one open descriptor for each
        // level.
        for (const auto& [name, child] : children) {
            if (name.empty() || name.find('/') != std::string::npos) throw BundleTreeError("invalid child name at " + relative);
            const std::string childRelative = relative == "." ? name : relative + "/" + name;
            // Leaving out a folder leaves out all it holds. Names are matched as entries spell
            // them, "a/b" and not "./a/b".
            if (leftOut.contains(childRelative)) continue;
            walk(absolute == "/" ? "/" + name : absolute + "/" + name, childRelative, leftOut, entries, child);
        }
        return;
    }
    // A file with a second link could be changed through a name outside the tree, so just one link
    // is accepted.
    if (S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_size >= 0) {
        std::string hash = BundleTree::hashRegularFile(absolute, info);
        entries.push_back({relative, BundleTreeEntry::Kind::regularFile, mode, static_cast<std::uint64_t>(info.st_size), std::move(hash)});
        return;
    }
    throw BundleTreeError("non-regular or hard-linked entry at " + relative);
}

}  // namespace

// The base is built first and copies the detail into the sentence; only then is the detail moved
// into its member.
BundleTreeError::BundleTreeError(std::string detail)
    : Error("A bundle contains an unsafe filesystem object (" + detail + ")."), detail_(std::move(detail)) {}

// Works on the text alone and asks nothing of the filesystem: "/a/./b/../c/" becomes "/a/c", and
// "a/.." becomes ".".
std::string BundleTree::standardisedPath(std::string_view path) {
    if (path.empty()) return {};
    const bool absolute = path.front() == '/';
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string part(path.substr(start, end - start));
        if (part == "..") {
            // A ".." removes the part before it. With none left, it vanishes in an absolute path
            // ("/../a" is "/a") but stays in a relative one ("../a").
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += "/";
        out += parts[i];
    }
    return out.empty() ? "." : out;
}

BundleTreeSnapshot BundleTree::snapshot(const std::string& root, const std::set<std::string>& leftOut) {
    const std::string standardised = standardisedPath(root);
    // The root is refused rather than corrected: "/a/" throws, as its standard form is "/a".
    if (root.empty() || root.front() != '/' || root != standardised) {
        throw BundleTreeError("noncanonical root " + root + " -> " + standardised);
    }
    std::vector<BundleTreeEntry> entries;
    walk(root, ".", leftOut, entries);
    // Sorting each folder's children is not enough. The walk gives "a", "a/x", "a.b", but by whole
    // paths "a.b" comes before "a/x", since '.' is 0x2e and '/' is 0x2f.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return lessByBytes(a.path, b.path); });
    BundleTreeSnapshot snapshot;
    snapshot.digest = digest(entries);
    snapshot.entries = std::move(entries);
    return snapshot;
}

// Each record is the path's length (4 bytes), the path, the kind (1), the mode (2) and the size
// (8), then 32 raw hash bytes for a file. The root folder "." thus takes 16 bytes. The length in
// front keeps a path from running into the next field. Any change of layout or order changes the
// digests.
std::string BundleTree::digest(const std::vector<BundleTreeEntry>& sortedEntries) {
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("digest failure");
    for (const auto& entry : sortedEntries) {
        Bytes record;
        appendBigEndian(record, entry.path.size(), 4);
        record.insert(record.end(), entry.path.begin(), entry.path.end());
        record.push_back(static_cast<std::uint8_t>(entry.kind));
        appendBigEndian(record, entry.mode, 2);
        appendBigEndian(record, entry.size, 8);
        if (entry.kind == BundleTreeEntry::Kind::regularFile) {
            auto content = bytesFromHex(entry.contentSHA256);
            if (!content || content->size() != 32) throw BundleTreeError("invalid content digest at " + entry.path);
            record.insert(record.end(), content->begin(), content->end());
        }
        if (EVP_DigestUpdate(context.get(), record.data(), record.size()) != 1) throw std::runtime_error("digest failure");
    }
    return hexOfDigest(context.get());
}

std::string BundleTree::hashRegularFile(const std::string& path, const struct stat& expected) {
    FileDescriptor file = ProtectedGroup::openInstalledFileForReading(path);
    if (file.get() < 0) throw BundleTreeError("open failed at " + path);
    struct stat before {};
    // Ties the descriptor to the status the walk recorded, so the entry's size and its hash belong
    // to the same file.
    if (::fstat(file.get(), &before) != 0 || !S_ISREG(before.st_mode) || before.st_nlink != 1 || before.st_dev != expected.st_dev ||
        before.st_ino != expected.st_ino || before.st_size != expected.st_size) {
        throw BundleTreeError("file changed before read at " + path);
    }
    // An executable was most likely hashed already by the check of its component in the same
    // verification: an unchanged installed one is not read twice.
    auto hash = (before.st_mode & 0111) != 0 ? ExecutableDigests::sha256Hex(file.get()) : sha256HexOfDescriptor(file.get());
    if (!hash) throw BundleTreeError("read failed at " + path);
    struct stat after {};
    // A write during the read would leave a hash of mixed content; a changed size or modification
    // time reveals it.
    if (::fstat(file.get(), &after) != 0 || after.st_dev != before.st_dev || after.st_ino != before.st_ino ||
        after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
        throw BundleTreeError("file changed during read at " + path);
    }
    return *hash;
}

std::optional<Bytes> bytesFromHex(std::string_view hex) {
    // Manifests may spell digests in either case; the codec reads the lower-case form.
    std::string lower(hex);
    // Only A to F are folded, so "0A" gives the byte 10 and other letters reach the codec
    // unchanged.
    for (char& c : lower) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return Hex::decode(lower);
}

// Reads from the descriptor's current offset to the end and leaves it there, still open; bytes
// before that offset are not hashed.
std::optional<std::string> sha256HexOfDescriptor(int descriptor) {
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[chunkBytes]);
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer.get(), chunkBytes);
        if (got < 0) {
            // A signal interrupted the call before it read anything, so it is simply repeated.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        if (EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(got)) != 1) return std::nullopt;
    }
    return hexOfDigest(context.get());
}

std::string sha1Hex(ByteView bytes) { return hexDigestOf("SHA1", bytes); }
std::string sha256Hex(ByteView bytes) { return hexDigestOf("SHA256", bytes); }

}  // namespace vantle
