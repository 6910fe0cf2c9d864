// The local-update receipt store: write-once receipts in a private folder, pruned to the newest.

#include "Vantle/Update/LocalPrivateUpdateReceiptStore.h"
#include "VantleAgentProtocol/LocalPrivateUpdateRequest.h"
#include "VantlePlatform/Base/SystemError.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;

// Zero padding gives each id 32 hex digits, so idOf(10) ends in "0a" and sorting the ids as text
// also sorts them by number. The expected lists below rely on that. The 37 characters and the
// terminator fit in the buffer.
std::string idOf(int number) {
    char text[64];
    std::snprintf(text, sizeof text, "lupd_%032x", number);
    return text;
}

LocalPrivateUpdateReceipt refused(const std::string& id) {
    return LocalPrivateUpdateReceipt(id, LocalPrivateUpdateRequest::Mode::install, LocalPrivateUpdateReceipt::Result::refused, std::nullopt,
                                     std::nullopt, "refused");
}

TEST(LocalPrivateUpdateReceiptStore, WritesOncePrivatelyAndKeepsTheNewestReceipts) {
    vantle::testing::TemporaryFolder folder("vantle-receipts");
    LocalPrivateUpdateReceiptStore store{folder.path(), 3};
    const fs::path first = LocalPrivateUpdateRequest::receiptPath(idOf(1), folder.path());
    store.write(refused(idOf(1)));

    struct stat status {};
    ASSERT_EQ(::stat(first.c_str(), &status), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a stray
    // special bit fails the check too.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(first.parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);

    try {
        store.write(refused(idOf(1)));
        ADD_FAILURE() << "a second receipt for the same request replaced the first";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.errorNumber(), EEXIST);
    }

    // Receipts of earlier requests, older the lower their number.
    const auto now = fs::file_time_type::clock::now();
    // The writes happen moments apart, so ages are set by hand to make the pruning order certain:
    // receipt 1 is 10 hours old, 2 is 8 and 3 is 7.
    fs::last_write_time(first, now - std::chrono::hours(10));
    for (int number = 2; number <= 3; ++number) {
        store.write(refused(idOf(number)));
        fs::last_write_time(LocalPrivateUpdateRequest::receiptPath(idOf(number), folder.path()), now - std::chrono::hours(10 - number));
    }
    // This fourth receipt exceeds the limit of 3 and keeps its own fresh time, so receipt 1, the
    // oldest, has to go.
    store.write(refused(idOf(4)));
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(first.parent_path())) kept.push_back(entry.path().stem().string());
    // Directory iteration has no specified order, so the names are sorted before comparing.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{idOf(2), idOf(3), idOf(4)}));
}

TEST(LocalPrivateUpdateReceiptStore, KeepsTheNewestRefusalBeyondTheNewestReceipts) {
    vantle::testing::TemporaryFolder folder("vantle-receipts");
    LocalPrivateUpdateReceiptStore store{folder.path(), 2};
    const auto accepted = [](const std::string& id) {
        return LocalPrivateUpdateReceipt(id, LocalPrivateUpdateRequest::Mode::preflight, LocalPrivateUpdateReceipt::Result::preflightPassed,
                                         "0.9.200", std::string(64, 'a'), "passed");
    };
    const auto now = fs::file_time_type::clock::now();
    for (int number = 1; number <= 4; ++number) {
        // The only refusal is also the oldest receipt, so pruning by age alone would drop it.
        store.write(number == 1 ? refused(idOf(number)) : accepted(idOf(number)));
        fs::last_write_time(LocalPrivateUpdateRequest::receiptPath(idOf(number), folder.path()), now - std::chrono::hours(10 - number));
    }
    // Not a receipt: neither counted nor removed.
    const fs::path receipts = LocalPrivateUpdateRequest::receiptPath(idOf(1), folder.path()).parent_path();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // next write prunes. Its name has a receipt's form; only its content does not.
    std::ofstream(receipts / (idOf(9) + ".json")) << "{";
    store.write(accepted(idOf(5)));
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(receipts)) kept.push_back(entry.path().stem().string());
    std::sort(kept.begin(), kept.end());
    // Receipts 4 and 5 fill the limit of 2, and 1 stays as the newest refusal. Had 9 been counted,
    // its recent time would have pushed out 4.
    EXPECT_EQ(kept, (std::vector<std::string>{idOf(1), idOf(4), idOf(5), idOf(9)}));
}

}  // namespace
}  // namespace vantle
