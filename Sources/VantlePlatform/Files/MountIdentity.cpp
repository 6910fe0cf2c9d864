#include "VantlePlatform/Files/MountIdentity.h"

#include "VantlePlatform/Base/SystemLibrary.h"
#include "VantlePlatform/Files/VolumeFacts.h"

#include <blkid/blkid.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

namespace vantle::MountIdentity {

namespace {

struct MountLine {
    unsigned major = 0;
    unsigned minor = 0;
    std::filesystem::path mountPoint;
    std::string fileSystemType;
    std::string source;
};

std::vector<MountLine> mountLines() {
    std::vector<MountLine> lines;
    std::ifstream table("/proc/self/mountinfo");
    std::string text;
    while (std::getline(table, text)) {
        std::istringstream fields(text);
        std::string id, parent, device, root, point;
        if (!(fields >> id >> parent >> device >> root >> point)) continue;
        std::string field;
        while (fields >> field && field != "-") {
        }
        MountLine line;
        if (!(fields >> line.fileSystemType >> line.source)) continue;
        const std::size_t colon = device.find(':');
        if (colon == std::string::npos) continue;
        try {
            line.major = static_cast<unsigned>(std::stoul(device.substr(0, colon)));
            line.minor = static_cast<unsigned>(std::stoul(device.substr(colon + 1)));
        } catch (const std::exception&) {
            continue;
        }
        line.mountPoint = VolumeFacts::unescapedMountField(point);
        lines.push_back(std::move(line));
    }
    return lines;
}

bool pathContains(const std::filesystem::path& outer, const std::filesystem::path& inner) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *o != *i) return false;
    }
    return true;
}

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The calls of libblkid a probe makes, reached through the system's libblkid.so.1 opened on the
// first probe rather than linked: only a run that admits a replica folder maps it. It is opened
// by its name from the system's library folders, as the dynamic loader would have found it at
// start, as libarchive, PAM and sd-bus are.
struct ProbeCalls {
    decltype(&::blkid_new_probe_from_filename) newProbe = nullptr;
    decltype(&::blkid_probe_enable_superblocks) enableSuperblocks = nullptr;
    decltype(&::blkid_probe_set_superblocks_flags) setSuperblocksFlags = nullptr;
    decltype(&::blkid_do_safeprobe) safeProbe = nullptr;
    decltype(&::blkid_probe_lookup_value) lookUpValue = nullptr;
    decltype(&::blkid_free_probe) freeProbe = nullptr;
};

// Nothing when the library cannot be opened: the UUID is then read from udev's names alone.
const ProbeCalls* probeCalls() {
    return SystemLibrary::loadedOnce<ProbeCalls>("libblkid.so.1", [](ProbeCalls& into, const auto& lookUp) {
        return lookUp(into.newProbe, "blkid_new_probe_from_filename") && lookUp(into.enableSuperblocks, "blkid_probe_enable_superblocks") &&
               lookUp(into.setSuperblocksFlags, "blkid_probe_set_superblocks_flags") && lookUp(into.safeProbe, "blkid_do_safeprobe") &&
               lookUp(into.lookUpValue, "blkid_probe_lookup_value") && lookUp(into.freeProbe, "blkid_free_probe");
    });
}

// The superblock's UUID read from the device itself; needs read access to the device.
std::optional<std::string> probedUuid(const std::string& device) {
    const ProbeCalls* calls = probeCalls();
    if (calls == nullptr) return std::nullopt;
    blkid_probe probe = calls->newProbe(device.c_str());
    if (probe == nullptr) return std::nullopt;
    std::optional<std::string> uuid;
    calls->enableSuperblocks(probe, 1);
    calls->setSuperblocksFlags(probe, BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
    const char* value = nullptr;
    if (calls->safeProbe(probe) == 0 && calls->lookUpValue(probe, "UUID", &value, nullptr) == 0 && value != nullptr) {
        uuid = lowercase(value);
    }
    calls->freeProbe(probe);
    return uuid;
}

// Without access to the device (the person's own programs have none), the names udev gives the
// device by its UUID, read from what libblkid probed for udev.
std::optional<std::string> linkedUuid(const std::string& device) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(device, error);
    if (error) return std::nullopt;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/disk/by-uuid", error)) {
        std::error_code linkError;
        if (std::filesystem::canonical(entry.path(), linkError) == target && !linkError) return lowercase(entry.path().filename().string());
    }
    return std::nullopt;
}

bool isRemoteType(std::string_view type) {
    static constexpr std::array<std::string_view, 14> network = {"nfs",  "nfs4", "cifs",  "smb3",      "smbfs", "ncpfs",  "afs",
                                                                 "ceph", "9p",   "davfs", "glusterfs", "coda",  "lustre", "sshfs"};
    if (std::find(network.begin(), network.end(), type) != network.end()) return true;
    // fuseblk is a FUSE driver over a local block device (ntfs-3g, exfat): a local disk.
    return type == "fuse" || type.starts_with("fuse.");
}

}  // namespace

std::optional<Mount> ofFolder(const std::filesystem::path& canonicalFolder) {
    struct stat status {};
    if (::stat(canonicalFolder.c_str(), &status) != 0) return std::nullopt;
    const std::vector<MountLine> lines = mountLines();
    const MountLine* best = nullptr;
    bool bestSameDevice = false;
    for (const MountLine& line : lines) {
        if (!pathContains(line.mountPoint, canonicalFolder)) continue;
        const bool sameDevice = line.major == major(status.st_dev) && line.minor == minor(status.st_dev);
        if (bestSameDevice && !sameDevice) continue;
        // A later line mounted over the same point hides the earlier one.
        if (best == nullptr || (sameDevice && !bestSameDevice) ||
            std::distance(line.mountPoint.begin(), line.mountPoint.end()) >=
                std::distance(best->mountPoint.begin(), best->mountPoint.end())) {
            best = &line;
            bestSameDevice = sameDevice;
        }
    }
    if (best == nullptr) return std::nullopt;
    Mount mount{.fileSystemType = best->fileSystemType,
                .source = best->source,
                .mountPoint = best->mountPoint,
                .uuid = std::nullopt,
                .isRemote = isRemoteType(best->fileSystemType)};
    if (!mount.isRemote && mount.source.starts_with("/dev/")) {
        const std::string device = VolumeFacts::unescapedMountField(mount.source);
        mount.uuid = probedUuid(device);
        if (!mount.uuid) mount.uuid = linkedUuid(device);
    }
    return mount;
}

bool mayReadWriteSearch(const std::filesystem::path& folder) noexcept { return ::access(folder.c_str(), R_OK | W_OK | X_OK) == 0; }

}  // namespace vantle::MountIdentity
