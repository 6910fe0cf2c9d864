// The custody generation file, the read cache in front of the broker client, and the value
// store, with a scripted upstream in place of the broker.

#include "VantleCustodyClient/CustodyBrokerValueStore.h"
#include "VantleCustodyClient/CustodyGeneration.h"
#include "VantleCustodyClient/ResidentCustodyReadCache.h"
#include "VantleCustodyProtocol/CustodyProtocolError.h"
#include "VantleCustodyProtocol/CustodyRecordList.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <functional>

using namespace vantle;
namespace fs = std::filesystem;

namespace {

// The helpers and store tests build record ids from this name, so it must stay one that
// CustodyRecordID accepts; com.example.other, for instance, is refused at the end of this file.
constexpr const char* service = "brassfield.vantle.tests";

// Answers each request with the next scripted outcome (and value), or throws when told to.
class ScriptedUpstream : public CustodyBrokerRequesting {
public:
    // When fails is set, the outcome and value of the same row are ignored and the call throws
    // instead.
    struct Answer {
        CustodyOutcome outcome;
        std::optional<std::string> value;
        bool fails = false;
    };
    // Consumed from the front, one per request. A request beyond the script throws, so an
    // unplanned call to the upstream shows up as an error and not as a default answer.
    std::deque<Answer> answers;
    // Filled before anything in perform can throw, so failed requests count too.
    std::vector<std::pair<CustodyOperation, std::string>> seen;  // operation and record account
    // Called after the request is noted in seen and before its answer is taken, so a hook can look
    // at seen.back() and still change what the queue holds.
    std::function<void()> during;                                // runs inside each call

    CustodyResponse perform(const CustodyRequest& request) override {
        seen.emplace_back(request.operation(), request.record().account());
        if (during) during();
        if (answers.empty()) throw std::runtime_error("no scripted answer");
        // Copied, because pop_front destroys the element. A failing answer is popped as well, so
        // the next request moves on to the next row.
        Answer answer = answers.front();
        answers.pop_front();
        if (answer.fails) throw std::runtime_error("broker failed");
        std::optional<SecretBytes> value;
        if (answer.value) value = SecretBytes(viewOf(*answer.value));
        // Echoes the id of the request, which is what a later answer from the cache must do for
        // itself.
        return CustodyResponse(request.requestId(), answer.outcome, std::move(value));
    }
};

// Makes a new request id on each call. A value goes with the writes that need one: create carries
// "v", while read, status and delete carry none.
CustodyRequest request(CustodyOperation operation, const std::string& account = "alpha") {
    std::optional<SecretBytes> value;
    if (mutatesCustody(operation) && operation != CustodyOperation::delete_) value = SecretBytes(viewOf("v"));
    return CustodyRequest(CustodyRequest::makeRequestId(), operation, CustodyRecordID(service, account), std::move(value));
}

TEST(CustodyGenerationTest, EveryBumpPutsANewFileInPlaceAndOnlyARegularFileGivesAToken) {
    const vantle::testing::TemporaryFolder folder("vt-custody", "/tmp");
    const fs::path file = CustodyGeneration::defaultPath(folder.path());
    EXPECT_EQ(file, folder.path() / ".local/share/Vantle/ResidentRead/v1/custody-generation");
    EXPECT_FALSE(CustodyGeneration::token(file));
    // Nothing has made the parent folders yet, so the first bump has to create them along with the
    // file.
    CustodyGeneration::bump(file);
    const auto first = CustodyGeneration::token(file);
    CustodyGeneration::bump(file);
    const auto second = CustodyGeneration::token(file);
    ASSERT_TRUE(first && second);
    // The two bumps follow each other at once, so the token must differ even when hardly any time
    // has passed between them.
    EXPECT_NE(*first, *second);
    EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1) << "no temporary file is left";

    fs::remove(file);
    fs::create_symlink(folder.path(), file);
    EXPECT_FALSE(CustodyGeneration::token(file));
    // create_directory accepts a link that leads to an existing folder without an error, so a link
    // left here would repeat the case above and never try a real folder.
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_FALSE(CustodyGeneration::token(file));
}

TEST(CustodyGenerationTest, ABumpThatCannotWriteChangesNothingAndRaisesNothing) {
    const vantle::testing::TemporaryFolder folder("vt-custody", "/tmp");
    // A file where the folder should be: nothing can be created below it.
    std::ofstream(folder.path() / "blocked") << "x";
    CustodyGeneration::bump(folder.path() / "blocked" / "custody-generation");
    // The one entry is the blocking file itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

// The members are public because the table of changes further down reaches them through a plain
// ReadCacheTest reference, which protected access would not allow from a derived test.
class ReadCacheTest : public ::testing::Test {
public:
    // May be called again in the middle of a test: it puts a generation file in place and makes a
    // new upstream and an empty cache, but leaves now_ where it is.
    void SetUp() override {
        generation_ = folder_.path() / "custody-generation";
        // Without this file no read would be kept, and the caching tests would go to the upstream
        // each time.
        CustodyGeneration::bump(generation_);
        upstream_ = std::make_shared<ScriptedUpstream>();
        // The cache asks now_ for the time through the callback, so a test ages an entry by
        // changing that number and never waits.
        cache_ = std::make_unique<ResidentCustodyReadCache>(upstream_, ResidentCustodyReadCache::defaultLifetime, generation_,
                                                            [this] { return now_; });
    }

    const vantle::testing::TemporaryFolder folder_{"vt-custody", "/tmp"};
    fs::path generation_;
    std::shared_ptr<ScriptedUpstream> upstream_;
    std::unique_ptr<ResidentCustodyReadCache> cache_;
    // In seconds, the unit of the cache lifetime.
    double now_ = 1000.0;
};

TEST_F(ReadCacheTest, ASecondReadWithinTheLifetimeIsAnsweredFromMemoryUnderItsOwnId) {
    // Only one answer is scripted, so a second trip to the upstream would throw as well as spoil
    // the count.
    upstream_->answers = {{CustodyOutcome::found, "secret"}};
    (void)cache_->perform(request(CustodyOperation::read));
    // Just inside the lifetime: 59.9 seconds is still served from memory, while the next test
    // shows that exactly 60.0 is too old.
    now_ += 59.9;
    const auto second = request(CustodyOperation::read);
    const CustodyResponse answer = cache_->perform(second);
    EXPECT_EQ(upstream_->seen.size(), 1u);
    // The kept entry came from a request with another id, so the cache must build the response
    // anew for the current one.
    EXPECT_EQ(answer.requestId(), second.requestId());
    EXPECT_EQ(stringOf(answer.value()->exposedView()), "secret");
}

TEST_F(ReadCacheTest, AnEntryIsDroppedByAgeABumpABackwardClockOrAMissingGenerationFile) {
    struct Case {
        const char* name;
        std::function<void(ReadCacheTest&)> change;
    };
    // Each row changes one condition between two equal reads, and that alone must send the second
    // read to the upstream.
    const Case cases[] = {
        {"60 seconds later", [](ReadCacheTest& t) { t.now_ += 60.0; }},
        {"a bump by another writer", [](ReadCacheTest& t) { CustodyGeneration::bump(t.generation_); }},
        {"the clock went backwards", [](ReadCacheTest& t) { t.now_ -= 1.0; }},
        {"the generation file is gone", [](ReadCacheTest& t) { fs::remove(t.generation_); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives the case a cache without entries from the case before. The clock carries on from
        // 1060 after the first row, which does no harm because nothing stored at an earlier time
        // remains.
        SetUp();
        // The third answer stays unused. It lets a surplus request succeed, so that the count of
        // two below reports it.
        upstream_->answers = {{CustodyOutcome::found, "one"}, {CustodyOutcome::found, "two"}, {CustodyOutcome::found, "three"}};
        (void)cache_->perform(request(CustodyOperation::read));
        c.change(*this);
        EXPECT_EQ(stringOf(cache_->perform(request(CustodyOperation::read)).value()->exposedView()), "two");
        EXPECT_EQ(upstream_->seen.size(), 2u);
    }
}

TEST_F(ReadCacheTest, WithoutAGenerationFileEveryReadGoesToTheBroker) {
    fs::remove(generation_);
    // The next test shows that missing is an outcome the cache keeps, so here it is the absent
    // file, not the outcome, that causes the second request.
    upstream_->answers = {{CustodyOutcome::missing, {}}, {CustodyOutcome::missing, {}}};
    (void)cache_->perform(request(CustodyOperation::read));
    (void)cache_->perform(request(CustodyOperation::read));
    EXPECT_EQ(upstream_->seen.size(), 2u);
}

TEST_F(ReadCacheTest, OnlyReadOutcomesAreCachedAndEachOperationHasItsOwnEntry) {
    // Five calls use three answers. The refusal is not kept, so the second read fetches missing;
    // the third read gets that from memory; the first status fetches present and the second finds
    // it kept.
    upstream_->answers = {{CustodyOutcome::refused, {}}, {CustodyOutcome::missing, {}}, {CustodyOutcome::present, {}}};
    EXPECT_EQ(cache_->perform(request(CustodyOperation::read)).outcome(), CustodyOutcome::refused);
    EXPECT_EQ(cache_->perform(request(CustodyOperation::read)).outcome(), CustodyOutcome::missing);
    EXPECT_EQ(cache_->perform(request(CustodyOperation::read)).outcome(), CustodyOutcome::missing);
    // The kept read entry for the same record must not answer this, or the outcome would be
    // missing.
    EXPECT_EQ(cache_->perform(request(CustodyOperation::status)).outcome(), CustodyOutcome::present);
    EXPECT_EQ(cache_->perform(request(CustodyOperation::status)).outcome(), CustodyOutcome::present);
    EXPECT_EQ(upstream_->seen.size(), 3u);
}

TEST_F(ReadCacheTest, AWriteEmptiesTheTableBeforeAndAfterEvenWhenItFails) {
    upstream_->answers = {{CustodyOutcome::found, "old"}, {CustodyOutcome::created, {}, true}, {CustodyOutcome::found, "new"}};
    (void)cache_->perform(request(CustodyOperation::read));
    // The scripted failure leaves open whether the write took effect, so the "old" entry must be
    // gone although create threw. If it were kept, the next read would return "old".
    EXPECT_THROW((void)cache_->perform(request(CustodyOperation::create)), std::runtime_error);
    EXPECT_EQ(stringOf(cache_->perform(request(CustodyOperation::read)).value()->exposedView()), "new");

    // A read stored while a write is in flight is gone once the write ends.
    upstream_->answers = {{CustodyOutcome::replaced, {}}, {CustodyOutcome::found, "newest"}};
    // The hook enters the cache again on the same thread while the outer perform is still running.
    // A cache that held an ordinary mutex across the upstream call would hang here.
    upstream_->during = [this] {
        // The hook runs for reads as well; only the replace may start the nested read.
        if (upstream_->seen.back().first != CustodyOperation::replace) return;
        upstream_->during = nullptr;
        // The outer replace has not taken its answer yet, so the nested read's answer must go in
        // front. The queue becomes stale, replaced, newest, and each call gets its own.
        upstream_->answers.push_front({CustodyOutcome::found, "stale"});
        (void)cache_->perform(request(CustodyOperation::read, "beta"));
    };
    (void)cache_->perform(request(CustodyOperation::replace));
    // The write was to alpha and this read is of beta, so the test also shows that a write drops
    // the entries of other accounts.
    EXPECT_EQ(stringOf(cache_->perform(request(CustodyOperation::read, "beta")).value()->exposedView()), "newest");
}

TEST_F(ReadCacheTest, UpstreamErrorsAreNeverCached) {
    upstream_->answers = {{CustodyOutcome::found, {}, true}, {CustodyOutcome::found, "value"}};
    // The failure uses up the first answer. The read after it must reach the upstream again to get
    // "value".
    EXPECT_THROW((void)cache_->perform(request(CustodyOperation::read)), std::runtime_error);
    EXPECT_EQ(stringOf(cache_->perform(request(CustodyOperation::read)).value()->exposedView()), "value");
}

class ValueStoreTest : public ::testing::Test {
protected:
    // Must stay declared before store_, because members are initialised in declaration order and
    // the store is built from this pointer.
    std::shared_ptr<ScriptedUpstream> upstream_ = std::make_shared<ScriptedUpstream>();
    CustodyBrokerValueStore store_{upstream_};
};

TEST_F(ValueStoreTest, EachOperationAcceptsOnlyItsOwnOutcomes) {
    // The answers line up with the calls below. Missing gives an empty read and a false replace or
    // remove, conflict gives a false create, and upsert hands back the outcome itself.
    upstream_->answers = {{CustodyOutcome::missing, {}}, {CustodyOutcome::found, "v"},  {CustodyOutcome::conflict, {}},
                          {CustodyOutcome::created, {}}, {CustodyOutcome::missing, {}}, {CustodyOutcome::replaced, {}},
                          {CustodyOutcome::deleted, {}}, {CustodyOutcome::missing, {}}, {CustodyOutcome::present, {}}};
    EXPECT_FALSE(store_.read(service, "a"));
    EXPECT_EQ(stringOf(store_.read(service, "a")->exposedView()), "v");
    EXPECT_FALSE(store_.create(viewOf("x"), service, "a"));
    EXPECT_TRUE(store_.create(viewOf("x"), service, "a"));
    EXPECT_FALSE(store_.replace(viewOf("x"), service, "a"));
    EXPECT_EQ(store_.upsert(viewOf("x"), service, "a"), CustodyOutcome::replaced);
    EXPECT_TRUE(store_.remove(service, "a"));
    EXPECT_FALSE(store_.remove(service, "a"));
    EXPECT_TRUE(store_.exists(service, "a"));
    // Nine calls make nine requests, so the store neither caches nor repeats anything.
    EXPECT_EQ(upstream_->seen.size(), 9u);
}

TEST_F(ValueStoreTest, ARefusalOrAnyOtherOutcomeIsAnErrorNamingIt) {
    // An outcome that suits one operation can be an error for another: upsert accepts replaced but
    // create does not, and read accepts missing but list does not.
    const std::pair<std::function<void()>, CustodyOutcome> cases[] = {
        {[&] { (void)store_.read(service, "a"); }, CustodyOutcome::refused},
        {[&] { (void)store_.exists(service, "a"); }, CustodyOutcome::refused},
        {[&] { (void)store_.upsert(viewOf("x"), service, "a"); }, CustodyOutcome::conflict},
        {[&] { (void)store_.create(viewOf("x"), service, "a"); }, CustodyOutcome::replaced},
        {[&] { (void)store_.list(service); }, CustodyOutcome::missing},
    };
    for (const auto& [call, outcome] : cases) {
        // Assignment replaces the whole queue, so an answer left by one case cannot reach the
        // next.
        upstream_->answers = {{outcome, {}}};
        try {
            call();
            ADD_FAILURE() << "accepted " << rawValue(outcome);
        } catch (const CustodyBrokerValueStoreError& error) {
            EXPECT_EQ(error.kind(), CustodyBrokerValueStoreError::Case::unexpectedOutcome);
            EXPECT_EQ(std::string(error.what()),
                      "The custody broker returned an unexpected " + std::string(rawValue(outcome)) + " outcome");
        }
    }
}

TEST_F(ValueStoreTest, AListNamesOnlyTheAskedServiceAndCarriesTheReservedAccount) {
    // A list travels as the value of an ordinary response, so the records are encoded to their
    // canonical bytes first.
    auto listOf = [](std::vector<CustodyRecordDescriptor> records) {
        return stringOf(CustodyRecordList(std::move(records)).canonicalData());
    };
    upstream_->answers = {
        {CustodyOutcome::listed, listOf({})},
        {CustodyOutcome::listed, listOf({CustodyRecordDescriptor(CustodyRecordID(service, "a"), bytesOf("m")),
                                         CustodyRecordDescriptor(CustodyRecordID(service, "b"), std::nullopt)})},
        {CustodyOutcome::listed, listOf({CustodyRecordDescriptor(CustodyRecordID("brassfield.vantle.other", "a"), std::nullopt)})},
    };
    EXPECT_TRUE(store_.list(service).empty());
    const auto records = store_.list(service);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].record().account(), "a");
    EXPECT_EQ(records[0].metadata(), bytesOf("m"));
    EXPECT_EQ(records[1].record().account(), "b");
    try {
        (void)store_.list(service);
        ADD_FAILURE();
    } catch (const CustodyBrokerValueStoreError& error) {
        // One record of another service fails the whole list instead of being filtered out. The
        // outcome was the right one, so the sentence speaks of the value and not of the outcome.
        EXPECT_EQ(std::string(error.what()), "The custody broker returned an invalid value");
    }
    // A record id needs an account, as the next test shows for the empty one, so a list request
    // uses this reserved name. The loop covers the list that failed too.
    for (const auto& [operation, account] : upstream_->seen) EXPECT_EQ(account, "__service_list__");
}

TEST_F(ValueStoreTest, AnInvalidRecordIdIsRefusedBeforeTheBrokerIsAsked) {
    EXPECT_THROW((void)store_.read("com.example.other", "a"), CustodyProtocolError);
    EXPECT_THROW((void)store_.read(service, ""), CustodyProtocolError);
    // The upstream notes a request before it does anything else, so an empty list proves that both
    // ids were refused earlier.
    EXPECT_TRUE(upstream_->seen.empty());
}

}  // namespace
