/*
 * Carries a change of the group and organization registries across a crash by writing the intended
 * result down first and replaying it if needed. carryOut, for a change made now, and complete, for
 * a record found later, both take the lifecycle lock and hand a left record to finish, which edits
 * the groups and then the organizations. rollForward judges each side on its own, so a replay
 * after a kill at either write repeats nothing already done.
 */
#include "VantleProjectProtocol/OrganizationLifecycleJournal.h"

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"

#include <algorithm>

namespace vantle::OrganizationLifecycleJournal {

namespace {

constexpr std::size_t maximumChangeBytes = 16 * 1024 * 1024;

// Gives a record still as it was its new form; leaves one already new, or changed by another
// writer since.
template <class Record>
void rollForward(std::vector<Record>& stored, const std::string& id, const std::optional<Record>& before,
                 const std::optional<Record>& after, bool& changed) {
    const auto found = std::find_if(stored.begin(), stored.end(), [&](const Record& record) { return record.id == id; });
    const std::optional<Record> current = found == stored.end() ? std::nullopt : std::optional<Record>(*found);
    // Take a deletion, before X and after empty, killed once the group was gone: the group side
    // finds nothing and returns here, the organization side still finds X and goes on.
    if (current == after || current != before) return;
    // From here current equals before and differs from after, so an empty after means a record was
    // found and erase gets a valid iterator.
    if (!after) {
        stored.erase(found);
    } else if (found == stored.end()) {
        stored.push_back(*after);
    } else {
        *found = *after;
    }
    changed = true;
}

void finish(GroupRegistry& groups, OrganizationRegistry& organizations, const OrganizationLifecycleChange& change) {
    bool groupsChanged = false;
    // modify() rewrites the file whatever the edit did; a lambda that changed nothing throws to
    // leave it as it is.
    struct Unchanged {};
    try {
        groups.modify([&](std::vector<SecretGroup>& stored) {
            rollForward(stored, change.id, change.groupBefore, change.groupAfter, groupsChanged);
            if (!groupsChanged) throw Unchanged{};
        });
    } catch (const Unchanged&) {
    }
    bool organizationsChanged = false;
    try {
        organizations.modify([&](std::vector<Organization>& stored) {
            rollForward(stored, change.id, change.organizationBefore, change.organizationAfter, organizationsChanged);
            if (!organizationsChanged) throw Unchanged{};
        });
    } catch (const Unchanged&) {
    }
}

}  // namespace

void carryOut(GroupRegistry& groups, OrganizationRegistry& organizations, const OrganizationLifecycleChange& change,
              const std::function<void()>& writes) {
    const ProtectedFolder folder = ProtectedFolder::open(organizations.folder());
    const FileDescriptor lock = folder.lockFile(lockFileName);
    // A left change is finished first, because the new record takes the same file name and would
    // replace the only account of it.
    if (const std::optional<Bytes> left = folder.readOwnPrivateIfExists(fileName, maximumChangeBytes)) {
        try {
            finish(groups, organizations, OrganizationLifecycleChange::decode(BridgeJSON::decode(ByteView(*left))));
        } catch (const DocumentError&) {
        }
        (void)folder.remove(fileName);
    }
    const Bytes record = BridgeJSON::encode(change.toJSON());
    folder.writeAtomically(fileName, ByteView(record));
    // After a failure the record must go too, or the next start would push through a change whose
    // caller was told it failed.
    try {
        writes();
    } catch (...) {
        (void)folder.remove(fileName);
        throw;
    }
    (void)folder.remove(fileName);
}

bool complete(GroupRegistry& groups, OrganizationRegistry& organizations) {
    const std::optional<ProtectedFolder> folder = ProtectedFolder::openIfExists(organizations.folder());
    if (!folder || !folder->files().has(fileName)) return false;
    const FileDescriptor lock = folder->lockFile(lockFileName);
    // Read again under the lock: another process may have finished and removed the record since
    // the check above, which takes no lock.
    const std::optional<Bytes> left = folder->readOwnPrivateIfExists(fileName, maximumChangeBytes);
    if (!left) return false;
    std::optional<OrganizationLifecycleChange> change;
    try {
        change = OrganizationLifecycleChange::decode(BridgeJSON::decode(ByteView(*left)));
    } catch (const DocumentError&) {
    }
    // Stands outside the try, so a DocumentError from a registry file leaves this function with
    // the record still in place.
    if (change) finish(groups, organizations, *change);
    (void)folder->remove(fileName);
    return true;
}

}  // namespace vantle::OrganizationLifecycleJournal
