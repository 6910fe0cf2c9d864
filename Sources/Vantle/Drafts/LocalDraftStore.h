#pragma once

// The Keychain side of the local drafts: what the person typed into a production field, kept on
// this machine until it is written to production or deleted. One item per field (account = the
// field id) in the drafts store; an empty text is never stored, writing one deletes the item.
//
// Writes are debounced per field: an edit makes a write pending and replaces the pending one, and
// the write runs 0.4 s after the field's last edit with the text current at that moment. Every
// Keychain operation runs on one serial queue of its own, so writes reach the store in the order
// they were started and a newer text is never overwritten by an older write that finished late.
//
// Owned by the vault model and used on the main thread only; results come back there. Values are
// read through `currentValue` and travel only in SecretBytes.

#include "Vantle/Drafts/DraftsKeychain.h"
#include "Vantle/Catalog/SecretCatalogField.h"
#include "VantlePlatform/Process/MainExecutor.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantle {

class SerialQueue;

class LocalDraftStore : public std::enable_shared_from_this<LocalDraftStore> {
public:
    using Job = std::function<void()>;
    using JobRunner = std::function<void(Job)>;
    using DelayedRunner = std::function<void(std::chrono::milliseconds, Job)>;
    using Values = std::map<std::string, SecretBytes>;
    // The text a write stores: the field's current entry in the form, empty when it has none.
    using CurrentValue = std::function<SecretBytes(const std::string& fieldId)>;
    // A write or delete of this field failed (the caller shows the sentence).
    using WriteFailed = std::function<void(const SecretCatalogField& field)>;

    struct Dependencies {
        std::shared_ptr<DraftsKeychain> keychain;
        std::shared_ptr<MainExecutor> executor;  // where results are handed back; inline when absent
        DelayedRunner delayed;                   // runs a job on the main thread after a delay
        JobRunner keychainQueue;                 // must run jobs one at a time, in order; a queue of its own when absent
        CurrentValue currentValue;
        WriteFailed writeFailed;
    };

    static constexpr std::chrono::milliseconds writeDelay{400};

    static std::shared_ptr<LocalDraftStore> make(Dependencies dependencies);
    ~LocalDraftStore();
    LocalDraftStore(const LocalDraftStore&) = delete;
    LocalDraftStore& operator=(const LocalDraftStore&) = delete;

    // Replaces any pending write of the field by one that runs writeDelay from now.
    void schedulePersist(const SecretCatalogField& field);
    // Takes every pending write at once and starts the writes of those among `fields`, in their
    // order, with the texts as they are now; a pending write of another field is dropped. The
    // texts are read before this returns, so the form may change at once (a project switch)
    // without losing or deleting anything. `done` runs on the main thread when the writes ended.
    void flushPendingDraftWrites(const std::vector<SecretCatalogField>& fields, std::function<void()> done);
    bool hasPendingWrite(const std::string& fieldId) const { return pending_.contains(fieldId); }

    // The fields known to have a draft item in the store.
    const std::set<std::string>& persistedDraftIds() const { return persisted_; }
    void notePersisted(const std::vector<std::string>& ids);
    void forgetPersisted(const std::vector<std::string>& ids);

    // Reads the drafts of these fields (one listing, then only the listed ones). `done` gets
    // nothing when the store cannot be listed; an item that cannot be read counts as absent.
    void load(std::vector<std::string> fieldIds, std::function<void(std::optional<Values>)> done);
    // Deletes the drafts of these fields that the listing holds; `done(true)` when the listing or
    // any deletion failed (the loop goes on past a failure).
    void deleteDrafts(std::vector<std::string> fieldIds, std::function<void(bool failed)> done);
    // After a production write: deletes the drafts of the written fields, ignoring failures.
    void deleteWrittenDrafts(std::vector<std::string> fieldIds, std::function<void()> done);

private:
    struct Write {
        SecretCatalogField field;
        SecretBytes text;  // empty: delete the item
    };
    struct WriteResult {
        SecretCatalogField field;
        bool deleted = false;
        bool failed = false;
    };

    explicit LocalDraftStore(Dependencies dependencies);
    void runPending(const SecretCatalogField& field, std::uint64_t token);
    // Runs the writes in order on the Keychain queue, then applies their results on the main thread.
    void startWrites(std::vector<Write> writes, std::function<void(std::vector<WriteResult>&)> landed);
    void applyResults(std::vector<WriteResult>& results);
    void onKeychainQueue(Job job);
    void onMain(std::function<void(LocalDraftStore&)> job);

    Dependencies deps_;
    std::unique_ptr<SerialQueue> ownQueue_;
    std::set<std::string> persisted_;
    // The pending write of each field, by token: a delayed write runs only while it is the current one.
    std::map<std::string, std::uint64_t> pending_;
    std::uint64_t tokens_ = 0;
};

}  // namespace vantle
