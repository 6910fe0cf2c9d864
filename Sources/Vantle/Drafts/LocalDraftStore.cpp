/*
 * Moves draft texts between main-thread bookkeeping and blocking Keychain calls. An edit or a
 * flush turns pending entries into a batch of writes; loads and deletions start directly, and each
 * becomes one job on the Keychain queue. A job holds the Keychain store and the executor by shared
 * pointer and the draft store only weakly, so it can finish after the draft store is gone. Its
 * result goes back through the executor, and the callback runs only if the draft store still
 * exists. The pending and persisted maps are touched by the callers' side and by those callbacks,
 * not by the Keychain part of a job.
 */
#include "Vantle/Drafts/LocalDraftStore.h"

#include "VantleObservability/Diagnostics.h"
#include "VantleObservability/Instrumentation.h"
#include "VantlePlatform/Process/SerialQueue.h"

#include <utility>

namespace vantle {

namespace {

// A result back on the main queue; in place without one (a store made without a main queue runs
// its Keychain work in place too).
void backOnMain(const std::shared_ptr<MainExecutor>& executor, std::function<void()> back) {
    // Without an executor the callback runs on whichever thread the job runner used, and with the
    // in-place runner it ends before the call that started the work returns.
    if (executor)
        executor->post(std::move(back));
    else
        back();
}

}  // namespace

// The constructor is private, which rules out make_shared. Ownership by a shared_ptr is required,
// because weak_from_this would otherwise give an empty pointer and no callback would ever run.
std::shared_ptr<LocalDraftStore> LocalDraftStore::make(Dependencies dependencies) {
    return std::shared_ptr<LocalDraftStore>(new LocalDraftStore(std::move(dependencies)));
}

LocalDraftStore::LocalDraftStore(Dependencies dependencies) : deps_(std::move(dependencies)) {
    if (!deps_.keychainQueue) {
        if (deps_.executor) {
            ownQueue_ = std::make_unique<SerialQueue>("vantle.drafts.keychain");
            // The runner keeps a bare pointer, valid only while ownQueue_ lives, so it must not be
            // copied out of this store.
            SerialQueue* queue = ownQueue_.get();
            deps_.keychainQueue = [queue](Job job) { queue->async(std::move(job)); };
        } else {
            // Without a main queue the results could only land on the worker: run in place.
            deps_.keychainQueue = [](Job job) { job(); };
        }
    }
}

// The queue's thread finishes every write already queued before it stops; their results are
// posted to the main queue and dropped there, since the store is gone.
LocalDraftStore::~LocalDraftStore() = default;

// Writes, loads and deletions all pass through here, so with a serial runner a load started after
// a write sees what that write left.
void LocalDraftStore::onKeychainQueue(Job job) { deps_.keychainQueue(std::move(job)); }

void LocalDraftStore::onMain(std::function<void(LocalDraftStore&)> job) {
    std::weak_ptr<LocalDraftStore> weak = weak_from_this();
    auto run = [weak, job = std::move(job)] {
        if (auto store = weak.lock()) job(*store);
    };
    backOnMain(deps_.executor, std::move(run));
}

// Neither load nor schedulePersist adds ids here, so the caller must note the drafts it loaded. If
// a loaded id is missing, clearing that field later ends in runPending as nothing to delete, and
// the item stays in the Keychain.
void LocalDraftStore::notePersisted(const std::vector<std::string>& ids) { persisted_.insert(ids.begin(), ids.end()); }

// The counterpart for deleteDrafts and deleteWrittenDrafts, which leave persisted_ alone. Unknown
// ids are ignored.
void LocalDraftStore::forgetPersisted(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) persisted_.erase(id);
}

// ---- Writes ------------------------------------------------------------------------------------

void LocalDraftStore::schedulePersist(const SecretCatalogField& field) {
    // Tokens are unique across fields and never reused by a store, so an old timer cannot match a
    // newer entry, even after a flush emptied the map. With edits at 0 ms and 300 ms taking tokens
    // 1 and 2, the timer at 400 ms finds 2 and stops, and the one at 700 ms writes.
    const std::uint64_t token = ++tokens_;
    pending_[field.id] = token;
    std::weak_ptr<LocalDraftStore> weak = weak_from_this();
    deps_.delayed(writeDelay, [weak, field, token] {
        if (auto store = weak.lock()) store->runPending(field, token);
    });
}

void LocalDraftStore::runPending(const SecretCatalogField& field, std::uint64_t token) {
    auto entry = pending_.find(field.id);
    if (entry == pending_.end() || entry->second != token) return;  // replaced, flushed or dropped
    SecretBytes text = deps_.currentValue(field.id);
    if (text.empty() && !persisted_.contains(field.id)) {
        pending_.erase(entry);  // nothing stored and nothing to store
        return;
    }
    std::vector<Write> writes;
    writes.push_back(Write{field, std::move(text)});
    // The entry stays while the store call runs: an edit meanwhile replaces it, and a flush still
    // finds that newer write. Only this write's own entry is removed when it lands.
    startWrites(std::move(writes), [this, id = field.id, token](std::vector<WriteResult>& results) {
        if (auto current = pending_.find(id); current != pending_.end() && current->second == token) pending_.erase(current);
        applyResults(results);
    });
}

// With a and b pending and fields listing b then c, only b can be written: a is dropped and c was
// not pending. A write still in flight keeps its entry, so a flush can queue that field a second
// time, behind the first.
void LocalDraftStore::flushPendingDraftWrites(const std::vector<SecretCatalogField>& fields, std::function<void()> done) {
    std::map<std::string, std::uint64_t> taken;
    taken.swap(pending_);  // every delayed write now finds itself replaced and does nothing
    std::vector<Write> writes;
    for (const SecretCatalogField& field : fields) {
        if (!taken.contains(field.id)) continue;
        SecretBytes text = deps_.currentValue(field.id);
        if (text.empty() && !persisted_.contains(field.id)) continue;
        writes.push_back(Write{field, std::move(text)});
    }
    if (writes.empty()) {
        // With nothing to write, done runs before this call returns, not later through the
        // executor.
        if (done) done();
        return;
    }
    startWrites(std::move(writes), [this, done = std::move(done)](std::vector<WriteResult>& results) {
        applyResults(results);
        if (done) done();
    });
}

void LocalDraftStore::startWrites(std::vector<Write> writes, std::function<void(std::vector<WriteResult>&)> landed) {
    auto keychain = deps_.keychain;
    // std::function needs a copyable closure; sharing the vector lets copies of the job refer to
    // the same texts instead of duplicating them.
    auto shared = std::make_shared<std::vector<Write>>(std::move(writes));
    std::weak_ptr<LocalDraftStore> weak = weak_from_this();
    auto executor = deps_.executor;
    onKeychainQueue([keychain, shared, weak, executor, landed = std::move(landed)]() mutable {
        auto results = std::make_shared<std::vector<WriteResult>>();
        for (Write& write : *shared) {
            // Whether this is a deletion is recorded now, before the text is wiped below.
            WriteResult result{write.field, write.text.empty(), false};
            try {
                // A missing store takes the same path as a Keychain error, so each write of the
                // batch is reported as failed.
                if (!keychain) throw std::runtime_error("no drafts store");
                if (write.text.empty()) {
                    Instrumentation::measure(InstrumentedOperation::keychainDelete, [&] { keychain->remove(write.field.id); });
                } else {
                    Instrumentation::measure(InstrumentedOperation::keychainWrite, [&] { keychain->set(write.text, write.field.id); });
                }
            } catch (...) {
                result.failed = true;
            }
            // Wiped after success and failure alike, before the next write starts.
            write.text.wipe();
            results->push_back(std::move(result));
        }
        auto back = [weak, results, landed = std::move(landed)] {
            // The locked pointer keeps the store alive during landed, which captures a bare this
            // in both callers.
            if (auto store = weak.lock()) landed(*results);
        };
        backOnMain(executor, std::move(back));
    });
}

// Only successful writes change persisted_, which later decides whether an empty text needs a
// deletion.
void LocalDraftStore::applyResults(std::vector<WriteResult>& results) {
    for (const WriteResult& result : results) {
        if (result.failed) {
            Diagnostics::record(DiagnosticEvent::draftWriteFailed, std::nullopt, std::nullopt, Diagnostics::Outcome::failed);
            if (deps_.writeFailed) deps_.writeFailed(result.field);
            continue;  // what is known to be stored stays as it was
        }
        if (result.deleted)
            persisted_.erase(result.field.id);
        else
            persisted_.insert(result.field.id);
    }
}

// ---- Loads and deletions -----------------------------------------------------------------------

void LocalDraftStore::load(std::vector<std::string> fieldIds, std::function<void(std::optional<Values>)> done) {
    auto keychain = deps_.keychain;
    std::weak_ptr<LocalDraftStore> weak = weak_from_this();
    auto executor = deps_.executor;
    onKeychainQueue([keychain, fieldIds = std::move(fieldIds), weak, executor, done = std::move(done)]() mutable {
        auto loaded = std::make_shared<std::optional<Values>>();
        Instrumentation::measure(InstrumentedOperation::draftLoad, [&] {
            std::set<std::string> accounts;
            try {
                // This leaves only the measured lambda: loaded stays empty, and done is still
                // called, with nothing.
                if (!keychain) return;
                accounts = Instrumentation::measure(InstrumentedOperation::keychainInventory, [&] { return keychain->accounts(); });
            } catch (...) {
                return;  // no listing, no result: the next selection tries again
            }
            Values values;
            for (const std::string& id : fieldIds) {
                if (!accounts.contains(id)) continue;
                try {
                    auto value = Instrumentation::measure(InstrumentedOperation::keychainRead, [&] { return keychain->value(id); });
                    // An item holding an empty value is left out, just like a missing one.
                    if (value && !value->empty()) values.insert_or_assign(id, std::move(*value));
                } catch (...) {
                    // An unreadable draft counts as none; the others still load.
                }
            }
            // Counts the drafts actually read: of three ids asked for, with two listed and one of
            // those unreadable, the count is 1.
            Diagnostics::record(DiagnosticEvent::draftValuesLoaded, std::nullopt, static_cast<std::int64_t>(values.size()),
                                Diagnostics::Outcome::ok);
            *loaded = std::move(values);
        });
        auto back = [weak, loaded, done = std::move(done)] {
            if (weak.lock()) done(std::move(*loaded));
        };
        backOnMain(executor, std::move(back));
    });
}

// An id missing from the listing is skipped and is not a failure. The single flag does not tell
// which deletion failed, so after true some drafts may be gone and others not.
void LocalDraftStore::deleteDrafts(std::vector<std::string> fieldIds, std::function<void(bool)> done) {
    auto keychain = deps_.keychain;
    std::weak_ptr<LocalDraftStore> weak = weak_from_this();
    auto executor = deps_.executor;
    onKeychainQueue([keychain, fieldIds = std::move(fieldIds), weak, executor, done = std::move(done)]() mutable {
        bool failed = false;
        try {
            if (!keychain) throw std::runtime_error("no drafts store");
            const std::set<std::string> accounts = keychain->accounts();
            for (const std::string& id : fieldIds) {
                if (!accounts.contains(id)) continue;
                try {
                    keychain->remove(id);
                } catch (...) {
                    failed = true;
                }
            }
        } catch (...) {
            failed = true;
        }
        auto back = [weak, failed, done = std::move(done)] {
            if (weak.lock()) done(failed);
        };
        backOnMain(executor, std::move(back));
    });
}

// Skips the listing and relies on remove accepting an absent item. The callback runs even when
// deletions failed, so it does not prove that the drafts are gone.
void LocalDraftStore::deleteWrittenDrafts(std::vector<std::string> fieldIds, std::function<void()> done) {
    auto keychain = deps_.keychain;
    std::weak_ptr<LocalDraftStore> weak = weak_from_this();
    auto executor = deps_.executor;
    onKeychainQueue([keychain, fieldIds = std::move(fieldIds), weak, executor, done = std::move(done)]() mutable {
        for (const std::string& id : fieldIds) {
            try {
                if (keychain) Instrumentation::measure(InstrumentedOperation::keychainDelete, [&] { keychain->remove(id); });
            } catch (...) {
                // The draft stays; production already holds the value.
            }
        }
        auto back = [weak, done = std::move(done)] {
            if (weak.lock()) done();
        };
        backOnMain(executor, std::move(back));
    });
}

}  // namespace vantle
