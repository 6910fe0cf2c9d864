#pragma once

// The shared pieces of the personal recovery engine's tests: a local vault store and two replica
// folders admitted on two known failure domains, a random source that can be told to misbehave
// at one draw, and a writer that records what a restore hands it.

#include "VantleRecoveryCore/PersonalRecoveryEngine.h"
#include "VantleRecoveryCore/PersonalRecoveryError.h"
#include "VantleRecoveryPersistence/RecoveryReplicaError.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantleRecoveryPersistence/RecoveryVaultChain.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantle::PersonalRecoveryFixture {

namespace fs = std::filesystem;

// Resolves the chosen folders from a table, as the system resolver would for folders on two
// known file systems; the tests that mount real file systems live with the coordinator's own.
class TableResolver : public RecoveryReplicaIdentityResolving {
public:
    explicit TableResolver(std::map<fs::path, RecoveryResolvedReplicaRoot> roots) : roots_(std::move(roots)) {}
    RecoveryResolvedReplicaRoot resolve(const fs::path& folder) const override {
        const auto found = roots_.find(folder);
        if (found == roots_.end()) throw RecoveryReplicaError(RecoveryReplicaError::Case::unsafeRoot);
        return found->second;
    }
    // The table's identifier of the folder that is the open one.
    std::optional<std::string> identifierOf(const FolderHandle& folder) const override {
        const std::optional<FileStatus> open = folder.status();
        for (const auto& [path, root] : roots_) {
            const std::optional<FileStatus> named = FileStatus::ofEntry(path);
            if (open && named && named->isSameFile(*open)) return root.stableRootIdentifier;
        }
        return std::nullopt;
    }

private:
    std::map<fs::path, RecoveryResolvedReplicaRoot> roots_;
};

inline const std::string diskA = "volume|6b1c2a3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
inline const std::string diskB = "volume|0a0b0c0d-1e1f-4a2b-9c3d-4e5f6a7b8c9d";

// The kernel's bytes, except at one draw (counted from 1) where it answers short or all zero.
class ScriptedEntropy : public PersonalRecoveryEntropyProviding {
public:
    enum class Fault { none, shortByOne, allZero };
    ScriptedEntropy() = default;
    ScriptedEntropy(std::size_t faultyDraw, Fault fault) : faultyDraw_(faultyDraw), fault_(fault) {}
    SecretBytes bytes(std::size_t count) override {
        ++draws_;
        counts_.push_back(count);
        if (draws_ == faultyDraw_ && fault_ == Fault::shortByOne) return SecureRandom::secretBytes(count - 1);
        if (draws_ == faultyDraw_ && fault_ == Fault::allZero) return SecretBytes(count);
        return SecureRandom::secretBytes(count);
    }
    std::size_t draws() const { return draws_; }
    const std::vector<std::size_t>& counts() const { return counts_; }

private:
    std::size_t faultyDraw_ = 0;
    Fault fault_ = Fault::none;
    std::size_t draws_ = 0;
    std::vector<std::size_t> counts_;
};

struct WrittenState {
    std::vector<std::string> sourceIds;
    std::vector<Bytes> values;
    std::string deviceKeyId;
};

class RecordingWriter : public PersonalRecoveryStateWriting {
public:
    std::function<void()> beforePreflight;
    std::function<void()> beforeWrite;
    int preflights = 0;
    std::optional<WrittenState> written;
    std::string preflightKeyId;
    std::optional<RecoveryKnownVaultHead> head;  // what the engine told before the preflight

    void restoringFrom(const RecoveryKnownVaultHead& from) override {
        EXPECT_EQ(preflights, 0) << "the head comes before the preflight";
        head = from;
    }
    void preflightRestoredState(const std::vector<RecoveryVaultRestoredRecord>& records, const RecoveryDeviceIdentity& identity) override {
        ++preflights;
        preflightKeyId = identity.publicKeyId();
        EXPECT_FALSE(records.empty());
        if (beforePreflight) beforePreflight();
    }
    void writeRestoredState(const std::vector<RecoveryVaultRestoredRecord>& records, const RecoveryDeviceIdentity& identity) override {
        EXPECT_EQ(identity.publicKeyId(), preflightKeyId) << "the write gets the identity the preflight saw";
        if (beforeWrite) beforeWrite();
        WrittenState state;
        for (const RecoveryVaultRestoredRecord& record : records) {
            state.sourceIds.push_back(record.sourceId);
            const ByteView value = record.value.exposedView();
            state.values.emplace_back(value.begin(), value.end());
        }
        state.deviceKeyId = identity.publicKeyId();
        written = std::move(state);
    }
};

// A local store folder and two admitted replica folders in one temporary tree.
class AdmittedFolders {
public:
    AdmittedFolders() {
        for (const char* folder : {"a", "b"}) fs::create_directory(temporary_.path() / folder);
        coordinator_ = std::make_shared<const RecoveryReplicaCoordinator>(
            std::make_shared<TableResolver>(std::map<fs::path, RecoveryResolvedReplicaRoot>{
                {replicaA(), {replicaA(), RecoveryReplicaDomainKind::volume, diskA, "posix|1|1"}},
                {replicaB(), {replicaB(), RecoveryReplicaDomainKind::volume, diskB, "posix|2|1"}}}));
        admission_ = coordinator_->admit(local(), {replicaA(), replicaB()});
    }
    const fs::path& tree() const { return temporary_.path(); }
    fs::path local() const { return temporary_.path() / "local" / "PersonalRecovery"; }
    fs::path replicaA() const { return temporary_.path() / "a"; }
    fs::path replicaB() const { return temporary_.path() / "b"; }
    const std::shared_ptr<const RecoveryReplicaCoordinator>& coordinator() const { return coordinator_; }
    const RecoveryReplicaAdmission& admission() const { return admission_; }

private:
    testing::TemporaryFolder temporary_{"vt-personal-recovery"};
    std::shared_ptr<const RecoveryReplicaCoordinator> coordinator_;
    RecoveryReplicaAdmission admission_;
};

// The case of the personal recovery error a call throws; nothing when it throws another or none.
template <class Call>
std::optional<PersonalRecoveryError::Case> engineRefusal(Call&& call) {
    try {
        call();
    } catch (const PersonalRecoveryError& error) {
        return error.kind();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected error: " << error.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "the call succeeded";
    return std::nullopt;
}

// The sentence a call throws, or "<no error>".
template <class Call>
std::string sentenceOf(Call&& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "<no error>";
}

// Enrolls `items` into the admitted folders as a setup does, and gives the 24 words it shows once.
inline std::string enrolledPhrase(const PersonalRecoveryEngine& engine, const RecoveryReplicaAdmission& admission,
                                  const std::vector<RecoveryVaultInventoryInput>& items) {
    PersonalRecoveryPreparedEnrollment prepared = engine.prepareEnrollment(admission, items, 1767225600);
    auto session = engine.resumeEnrollment(prepared, admission, [](const std::string&) {});
    (void)session->replicateAndVerify(1767225600);
    return std::string(exposedText(session->phraseForSingleDisplay()));
}

inline std::vector<std::string> wordsOf(const SecretBytes& phrase) {
    std::vector<std::string> words;
    std::string current;
    for (const char c : exposedText(phrase)) {
        if (c == ' ') {
            words.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    words.push_back(current);
    return words;
}

inline std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

}  // namespace vantle::PersonalRecoveryFixture
