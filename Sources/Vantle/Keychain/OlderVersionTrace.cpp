#include "Vantle/Keychain/OlderVersionTrace.h"

#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "VantlePlatform/ItemStore/FirstStartLock.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/ItemStore/ProtectedState.h"

namespace vantle::OlderVersionTrace {

namespace {

constexpr std::string_view parentFolder = FirstStartLock::folder;
constexpr std::string_view folder = "Trace/v1";
constexpr std::string_view folderName = "v1";
constexpr std::string_view fileName = "earlier-version";
constexpr std::string_view lockName = FirstStartLock::lockName;
// The answer, written and synced beside the record's folder before that folder is made.
constexpr std::string_view pendingName = "earlier-version.pending";
constexpr std::string_view present = "vantle.earlier-version.v1 present\n";
constexpr std::string_view absent = "vantle.earlier-version.v1 absent\n";
constexpr std::size_t largestRecord = 256;

std::optional<Bytes> recordIn(const ProtectedFolder& records) { return records.readOwnPrivateIfExists(fileName, largestRecord); }

bool isDiskFull(const std::exception& error) {
    if (const auto* full = dynamic_cast<const ProtectedFolderError*>(&error)) return full->kind() == ProtectedFolderErrorCase::full;
    if (const auto* system = dynamic_cast<const SystemError*>(&error)) return ProtectedState::isDiskFull(system->errorNumber());
    return false;
}

bool isAnswer(const std::optional<Bytes>& bytes) { return bytes && (stringOf(*bytes) == present || stringOf(*bytes) == absent); }

// The temporary files of the pending answer that a start killed while writing it left; only this
// code writes that name in the protected state. Best effort: one that cannot go now goes later.
void removeLeftovers(const ProtectedFolder& trace) noexcept {
    const std::string prefix = "." + std::string(pendingName) + ".";
    try {
        for (const std::string& name : trace.files().names()) {
            if (!name.starts_with(prefix) || !HomeFolder::isTemporaryName(name)) continue;
            try {
                (void)trace.remove(name);
            } catch (...) {
            }
        }
    } catch (...) {
    }
}

// The answer moved into the record folder and read back.
bool moveIn(const ProtectedFolder& trace, const ProtectedFolder& records, std::string_view answer) {
    trace.files().renameNoReplace(pendingName, records.files(), fileName);
    const auto written = recordIn(records);
    return written && stringOf(*written) == answer;
}

// Under the lock: the answer, written beside the folder and moved into it once the folder is made.
bool makeRecord(const ProtectedFolder& trace) {
    if (const auto records = ProtectedFolder::openIfExists(folder)) {
        if (recordIn(*records)) return true;
    }
    removeLeftovers(trace);
    const bool folderThere = trace.files().childIfExists(folderName).has_value();
    // A first start cut between making the record's folder and moving its answer in: the answer
    // beside it is what that start found, before any lane of it ran.
    if (folderThere) {
        const auto pending = trace.readOwnPrivateIfExists(pendingName, largestRecord);
        if (isAnswer(pending)) return moveIn(trace, ProtectedFolder::open(folder), stringOf(*pending));
    }
    // decision STO-12: the record's folder without its record or an answer beside it was left by
    // a start of this version that ran on without one (a build before every start needed the
    // record); what it made may be in the protected state now, so nothing there shows an older
    // version.
    bool identity = false;
    if (!folderThere) {
        try {
            identity = DeviceIdentityStore(Locations::mainBundlePath()).exists();
        } catch (...) {
        }
    }
    const std::string_view answer = identity ? present : absent;
    trace.writeAtomically(pendingName, viewOf(answer));
    const ProtectedFolder records = ProtectedFolder::open(folder);
    try {
        return moveIn(trace, records, answer);
    } catch (...) {
        // The folder this start made goes again, so that no later start takes it for one that
        // ran on without its record; the answer stays beside it for the next start.
        if (!folderThere) {
            try {
                (void)trace.files().removeEmptyFolder(folderName);
            } catch (...) {
            }
        }
        throw;
    }
}

}  // namespace

// decision STO-12
std::optional<std::string> recordAtFirstStart() noexcept {
    try {
        if (ProtectedFolder::mayHold(std::string(folder) + "/" + std::string(fileName))) {
            const auto records = ProtectedFolder::openIfExists(folder);
            if (records && recordIn(*records)) return std::nullopt;
        }
        // The first start: looked at and written under the lock, so two first starts at once write
        // one record, and neither goes on to a lane before it is there.
        const ProtectedFolder trace = ProtectedFolder::open(parentFolder);
        const FileDescriptor lock = trace.lockFile(lockName);
        if (makeRecord(trace)) return std::nullopt;
        return std::string(failedSentence);
    } catch (const ProtectedStateError& error) {
        // No protected state this run can reach: nothing of it can write one either.
        if (error.kind() == ProtectedStateErrorCase::notInstalled) return std::nullopt;
        return std::string(failedSentence);
    } catch (const std::exception& error) {
        return std::string(isDiskFull(error) ? diskFullSentence : failedSentence);
    } catch (...) {
        return std::string(failedSentence);
    }
}

bool recorded() noexcept {
    try {
        const auto records = ProtectedFolder::openIfExists(folder);
        return records && recordIn(*records).has_value();
    } catch (...) {
        return false;
    }
}

bool ranHere() noexcept {
    try {
        const auto records = ProtectedFolder::openIfExists(folder);
        if (!records) return false;
        const auto bytes = recordIn(*records);
        return bytes && stringOf(*bytes) == present;
    } catch (...) {
        return false;
    }
}

}  // namespace vantle::OlderVersionTrace
