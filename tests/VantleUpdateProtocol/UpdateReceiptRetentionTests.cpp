// The retention rule of update receipt folders: the newest `limit` receipts and the newest
// failure stay; whatever the classifier does not recognise is neither counted nor removed.

#include "VantlePlatform/Files/HomeFolder.h"
#include "VantleUpdateProtocol/UpdateReceiptRetention.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using UpdateReceiptRetention::Classification;

// A receipt of this test's own form: "<seconds since the reference date> <S|F>".
std::optional<Classification> classifyTestReceipt(ByteView bytes, ReferenceDate) {
    // The bytes carry no terminating NUL, which sscanf needs, so they are copied into a string
    // first.
    const std::string text(bytes.begin(), bytes.end());
    double seconds = 0;
    char kind = 0;
    // "1001.000000 F" gives 1001 and F, while "{" converts nothing and is not recognised. Text
    // after the letter is ignored, so padding alone doesn't make a receipt unreadable to this
    // classifier.
    if (std::sscanf(text.c_str(), "%lf %c", &seconds, &kind) != 2 || (kind != 'S' && kind != 'F')) return std::nullopt;
    return Classification{{seconds}, kind == 'F'};
}

class UpdateReceiptRetentionTest : public ::testing::Test {
protected:
    // The folder is opened anew for each prune, and its own names are set each time: only those
    // starting with "r-" count as the folder's.
    HomeFolder open() const {
        HomeFolder opened = HomeFolder::open(temporary.path());
        opened.setOwnNames([](std::string_view name) { return name.starts_with("r-"); });
        return opened;
    }
    // The stream is a temporary that closes at the end of the statement, so the content is written
    // before a prune can read it. An existing file is overwritten.
    void put(const std::string& name, const std::string& content) const { std::ofstream(temporary.path() / name) << content; }
    // "r-<3 digits>.json", recorded at `seconds`.
    static std::string receiptName(int number) {
        // Three padded digits make the order of names follow the order of numbers up to 999, which
        // the tie between equal times relies on.
        char name[32];
        std::snprintf(name, sizeof name, "r-%03d.json", number);
        return name;
    }
    void putReceipt(int number, double seconds, bool failure) const {
        put(receiptName(number), std::to_string(seconds) + (failure ? " F" : " S"));
    }
    // Lists folders and links as well as files, and a link whose target is gone still appears by
    // its name.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(temporary.path())) found.insert(entry.path().filename().string());
        return found;
    }
    void prune(std::size_t limit) const { UpdateReceiptRetention::prune(open(), limit, classifyTestReceipt); }

    testing::TemporaryFolder temporary{"vt-retention"};
};

TEST_F(UpdateReceiptRetentionTest, KeepsTheNewestAndTheOldestWhenItIsTheOnlyFailure) {
    const std::size_t limit = 5;
    // Receipts 6 to 10 fill the limit of 5, and receipt 1, the oldest but the only failure, stays
    // as a sixth: the limit is not a cap on the files left.
    for (int number = 1; number <= 10; ++number) putReceipt(number, 1000.0 + number, number == 1);
    prune(limit);
    EXPECT_EQ(names(),
              (std::set<std::string>{receiptName(1), receiptName(6), receiptName(7), receiptName(8), receiptName(9), receiptName(10)}));
}

TEST_F(UpdateReceiptRetentionTest, KeepsOnlyTheNewestFailureBeyondTheLimit) {
    // 150 receipts, the newest failure the 120th newest, an older failure behind it.
    for (int number = 1; number <= 150; ++number) putReceipt(number, number, number == 31 || number == 10);
    // Receipts 51 to 150 are the newest 100. Of the 50 behind them only 31 stays, as the newest
    // failure; the failure 10 goes with the successes.
    prune(100);
    std::set<std::string> expected = {receiptName(31)};
    for (int number = 51; number <= 150; ++number) expected.insert(receiptName(number));
    EXPECT_EQ(names(), expected) << "49 removed, the newest failure kept";
}

TEST_F(UpdateReceiptRetentionTest, AFailureAmongTheNewestProtectsNothingBeyondThem) {
    // The newest failure, 4, is already within the limit of 2, so the older failure 1 gets no
    // place of its own.
    for (int number = 1; number <= 4; ++number) putReceipt(number, number, number == 4 || number == 1);
    prune(2);
    EXPECT_EQ(names(), (std::set<std::string>{receiptName(3), receiptName(4)}));
}

TEST_F(UpdateReceiptRetentionTest, OfTwoRecordedTogetherTheGreaterNameIsNewer) {
    putReceipt(1, 50, false);
    putReceipt(2, 50, false);
    // Receipt 3 has the greatest name but the earliest time, so it shows that time is compared
    // first and the name only decides between 1 and 2.
    putReceipt(3, 10, false);
    prune(1);
    EXPECT_EQ(names(), (std::set<std::string>{receiptName(2)}));
}

TEST_F(UpdateReceiptRetentionTest, ALimitOfZeroLeavesOnlyTheNewestFailure) {
    // Receipts 4 and 5 are newer than any failure and still go, because with a limit of 0 only the
    // failure rule keeps a file.
    for (int number = 1; number <= 5; ++number) putReceipt(number, number, number <= 3);
    prune(0);
    EXPECT_EQ(names(), (std::set<std::string>{receiptName(3)}));
}

TEST_F(UpdateReceiptRetentionTest, WhatItCannotReadOrRecogniseIsNeitherCountedNorRemoved) {
    // The content would classify as a receipt from second 1, older than the real ones at 101 to
    // 103. If the name were let through, the file would fall beyond the limit and be removed.
    put("r-notes.txt", "1 S");
    put("r-upper.JSON", "1 S");
    put("r-broken.json", "{");
    put("r-foreign.json", "{\"result\":\"success\"}");
    put("other.json", "1 S");  // not one of the folder's own names
    // Three bytes over the bound, yet the classifier would accept the text, so the size has to be
    // checked separately.
    put("r-large.json", "1 S" + std::string(UpdateReceiptRetention::maximumReceiptBytes, ' '));
    if (::geteuid() != 0) {  // root reads a file closed to everyone
        put("r-closed.json", "1 S");
        ::chmod((temporary.path() / "r-closed.json").c_str(), 0);
    }
    fs::create_directory(temporary.path() / "r-folder.json");
    // The link is made before its target exists; the loop below writes r-001.json. The prune then
    // removes the target and must leave the link.
    fs::create_symlink(temporary.path() / "r-001.json", temporary.path() / "r-link.json");
    for (int number = 1; number <= 3; ++number) putReceipt(number, 100.0 + number, false);
    const std::set<std::string> before = names();

    prune(1);
    std::set<std::string> expected = before;
    expected.erase(receiptName(1));
    expected.erase(receiptName(2));
    EXPECT_EQ(names(), expected);

    // A classifier that throws recognises nothing; the prune goes on and removes nothing.
    putReceipt(4, 200, false);
    // With a limit of 0, receipt 4 would be removed if it were recognised as the success it is, so
    // its survival shows that the throw was treated as no classification.
    UpdateReceiptRetention::prune(open(), 0,
                                  [](ByteView, ReferenceDate) -> std::optional<Classification> { throw std::runtime_error("unreadable"); });
    EXPECT_TRUE(names().contains(receiptName(4)));
}

TEST_F(UpdateReceiptRetentionTest, AFileWithoutItsOwnTimeGoesByItsModificationTime) {
    for (int number = 1; number <= 3; ++number) {
        put(receiptName(number), "local");
        // Receipts 1, 2 and 3 become 9, 8 and 7 hours old, so the greater number is the newer and
        // a limit of 2 removes receipt 1. The times are set explicitly so that the order doesn't
        // depend on how quickly the files were written.
        const auto when = fs::file_time_type::clock::now() - std::chrono::hours(10 - number);
        fs::last_write_time(temporary.path() / receiptName(number), when);
    }
    UpdateReceiptRetention::prune(open(), 2, [](ByteView, ReferenceDate modified) {
        return std::optional<Classification>({modified, false});
    });
    EXPECT_EQ(names(), (std::set<std::string>{receiptName(2), receiptName(3)}));
}

}  // namespace
}  // namespace vantle
