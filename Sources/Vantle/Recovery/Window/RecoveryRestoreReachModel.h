#pragma once

// What the Recovery window's Details say a restore brings back and what stays behind: the kinds,
// from the recovery source catalog, and by name the operator credentials stored on this computer
// that no backup holds. Which are stored is asked of the store without a value (whether an item
// exists); the names shown are the catalog's own labels, never text from the home or a store.
//
// The model lives on the main thread. check() asks the store on a worker thread and applies the
// answer on the main executor.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

class MainExecutor;

class RecoveryRestoreReachModel : public std::enable_shared_from_this<RecoveryRestoreReachModel> {
public:
    // The operator source ids ("vt:<name>") stored on this computer; throws when the store cannot
    // say.
    using StoredOperatorSources = std::function<std::vector<std::string>()>;

    static constexpr std::string_view unknownSentence =
        "Vantle could not tell which operator credentials are stored here, so it cannot name those a restore leaves behind.";

    static std::shared_ptr<RecoveryRestoreReachModel> make(StoredOperatorSources stored, std::shared_ptr<MainExecutor> executor);

    // Asks on a worker thread, then on the main executor republishes and calls `done`. Never
    // fails; the last check to finish wins.
    void check(std::function<void()> done = {});

    // The kinds a restore brings back, and those that stay behind with why.
    static std::string comesBack();
    static std::string staysBehind();
    // The stored credentials that stay behind, named; nothing before the first check or when
    // none is stored; the unknown sentence when the store could not say.
    const std::optional<std::string>& storedLeftBehind() const noexcept { return storedLeftBehind_; }

    // One check's answer, as check() applies it.
    static std::optional<std::string> run(const StoredOperatorSources& stored);
    void apply(std::optional<std::string> sentence);

    void addObserver(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

private:
    RecoveryRestoreReachModel(StoredOperatorSources stored, std::shared_ptr<MainExecutor> executor);

    StoredOperatorSources stored_;
    std::shared_ptr<MainExecutor> executor_;
    std::optional<std::string> storedLeftBehind_;
    std::vector<std::function<void()>> observers_;
};

}  // namespace vantle
