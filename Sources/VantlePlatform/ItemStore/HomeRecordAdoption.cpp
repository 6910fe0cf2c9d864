#include "VantlePlatform/ItemStore/HomeRecordAdoption.h"

#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"

#include <algorithm>
#include <optional>

namespace vantle::HomeRecordAdoption {

namespace {

constexpr std::string_view adoptionLockName = ".adoption.lock";
constexpr std::string_view adoptionMarkContent = "adopted once; the home copy is no longer read\n";

// The home folder, opened without following a link; a link or a folder of another user in its
// place is not one the store made, so nothing in it is adopted.
std::optional<HomeFolder> openedHomeFolder(const std::filesystem::path& folder) {
    try {
        return HomeFolder::openIfExists(folder);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether the one home entry was moved into the protected folder.
bool adoptEntry(const Records& records, const HomeFolder& home, const ProtectedFolder& protectedFolder, const std::string& name) {
    try {
        const std::optional<FileStatus> entry = home.entry(name);
        if (!entry || !entry->isRegular()) return false;
        if (protectedFolder.files().entry(name)) return false;
        const std::optional<Bytes> content = home.readOwnPrivateIfExists(name, records.maximumBytes);
        if (!content || !records.decodes(name, ByteView(*content))) return false;
        protectedFolder.files().writeNew(name, ByteView(*content));
        (void)home.remove(name);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

Outcome adoptOnce(const Records& records) {
    Outcome outcome;
    // The mark is only ever written, never taken away: a start that already finds it (every start
    // but the first) has nothing to do, and opens no folder and takes no lock. Wrongly thinking it
    // there could only leave a home record unadopted, never trust one.
    if (ProtectedFolder::holdsPlainFile(records.protectedFolder / records.mark)) return outcome;
    const ProtectedFolder protectedFolder = ProtectedFolder::open(records.protectedFolder);
    const FileDescriptor lock = protectedFolder.lockFile(adoptionLockName);
    if (protectedFolder.files().entry(records.mark)) return outcome;
    outcome.checked = true;

    const bool mayHoldOwnRecords = records.olderVersionRan && records.olderVersionRan();
    if (std::optional<HomeFolder> home = mayHoldOwnRecords ? openedHomeFolder(records.homeFolder) : std::nullopt) {
        // The store made these names in the home, so they are the ones it may take away.
        home->setOwnNames([&](std::string_view name) { return records.isRecord(name); });
        std::vector<std::string> names;
        try {
            names = home->names();
        } catch (const std::exception&) {
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (name.starts_with(".") || HomeFolder::isTemporaryName(name) || !records.isRecord(name)) continue;
            if (adoptEntry(records, *home, protectedFolder, name))
                outcome.adopted.push_back(name);
            else
                outcome.left.push_back(name);
        }
    }
    protectedFolder.writeAtomically(records.mark, viewOf(adoptionMarkContent));
    return outcome;
}

}  // namespace vantle::HomeRecordAdoption
