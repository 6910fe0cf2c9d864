/*
 * Works out one sentence about the stored operator credentials a restore leaves behind and
 * publishes it to observers. check() copies what it needs, calls run() on a detached thread and
 * posts the answer to the executor, where apply() stores it.
 */
#include "Vantle/Recovery/Window/RecoveryRestoreReachModel.h"

#include "VantlePlatform/Process/MainExecutor.h"
#include "VantleRecoveryProtocol/RecoveryRestoreReach.h"

#include <thread>

namespace vantle {

std::shared_ptr<RecoveryRestoreReachModel> RecoveryRestoreReachModel::make(StoredOperatorSources stored,
                                                                           std::shared_ptr<MainExecutor> executor) {
    // The constructor is private, so make_shared cannot reach it; check() needs shared ownership
    // for weak_from_this().
    return std::shared_ptr<RecoveryRestoreReachModel>(new RecoveryRestoreReachModel(std::move(stored), std::move(executor)));
}

RecoveryRestoreReachModel::RecoveryRestoreReachModel(StoredOperatorSources stored, std::shared_ptr<MainExecutor> executor)
    : stored_(std::move(stored)), executor_(std::move(executor)) {}

std::string RecoveryRestoreReachModel::comesBack() { return RecoveryRestoreReach::comesBackSentence(); }

std::string RecoveryRestoreReachModel::staysBehind() { return RecoveryRestoreReach::staysBehindSentence(); }

std::optional<std::string> RecoveryRestoreReachModel::run(const StoredOperatorSources& stored) {
    // An empty function gives no sentence, the same as before the first check; a throwing one
    // gives the unknown sentence.
    if (!stored) return std::nullopt;
    try {
        return RecoveryRestoreReach::storedLeftBehindSentence(stored());
    } catch (...) {
        // The store's own words are not passed on: the sentence names no store internals.
        return std::string(unknownSentence);
    }
}

void RecoveryRestoreReachModel::apply(std::optional<std::string> sentence) {
    // Stored before the observers run, so they read the new sentence.
    storedLeftBehind_ = std::move(sentence);
    for (const auto& observer : observers_) observer();
}

void RecoveryRestoreReachModel::check(std::function<void()> done) {
    // A running check does not keep the model alive. If the model is gone, the answer is dropped
    // but done still runs.
    std::weak_ptr<RecoveryRestoreReachModel> weak = weak_from_this();
    std::thread([weak, stored = stored_, executor = executor_, done = std::move(done)]() mutable {
        std::optional<std::string> sentence = run(stored);
        if (!executor) return;
        executor->post([weak, sentence = std::move(sentence), done = std::move(done)]() mutable {
            if (auto model = weak.lock()) model->apply(std::move(sentence));
            if (done) done();
        });
    }).detach();
}

}  // namespace vantle
