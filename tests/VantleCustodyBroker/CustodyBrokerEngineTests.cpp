#include "VantleCustodyBroker/CustodyBrokerEngine.h"
#include "VantleCustodyBroker/CustodyBrokerError.h"
#include "VantleCustodyBroker/CustodyBrokerProtocol.h"
#include "VantleCustodyBroker/SystemCustodyRecordStore.h"
#include "VantleCustodyProtocol/CustodyBootstrap.h"
#include "VantleCustodyProtocol/CustodyHello.h"
#include "VantleCustodyProtocol/CustodyProcessSession.h"
#include "VantleCustodyProtocol/CustodyProtocolError.h"
#include "VantleCustodyProtocol/CustodyRecordList.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;

const std::string service = "brassfield.vantle.test";

class CustodyBrokerEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        items_ = std::make_shared<KeychainItems>();
        store_ = std::make_unique<SystemCustodyRecordStore>(items_);
        engine_ = std::make_unique<CustodyBrokerEngine>(*store_);
    }

    CustodyResponse run(CustodyOperation operation, const std::string& account, std::optional<std::string> value = std::nullopt,
                        std::optional<Bytes> metadata = std::nullopt, const std::string& recordService = service) {
        std::optional<SecretBytes> secret;
        if (value) secret = SecretBytes(viewOf(*value));
        CustodyRequest request(CustodyRequest::makeRequestId(), operation, CustodyRecordID(recordService, account), std::move(secret),
                               std::move(metadata));
        CustodyResponse response = engine_->process(request);
        EXPECT_EQ(response.requestId(), request.requestId());
        return response;
    }

    fs::path itemFile(const std::string& account) const {
        return items_->itemPath(SystemCustodyRecordStore::physicalService,
                                SystemCustodyRecordStore::physicalAccount(CustodyRecordID(service, account)));
    }

    testing::ProtectedStateStandIn state_;
    std::shared_ptr<KeychainItems> items_;
    std::unique_ptr<SystemCustodyRecordStore> store_;
    std::unique_ptr<CustodyBrokerEngine> engine_;
};

TEST_F(CustodyBrokerEngineTest, UpsertThenReadGivesCreatedThenFound) {
    EXPECT_EQ(run(CustodyOperation::upsert, "alice", "first").outcome(), CustodyOutcome::created);
    auto found = run(CustodyOperation::read, "alice");
    EXPECT_EQ(found.outcome(), CustodyOutcome::found);
    EXPECT_TRUE(found.value()->equals(bytesOf("first")));
    EXPECT_EQ(run(CustodyOperation::upsert, "alice", "second").outcome(), CustodyOutcome::replaced);
    EXPECT_TRUE(run(CustodyOperation::read, "alice").value()->equals(bytesOf("second")));
}

TEST_F(CustodyBrokerEngineTest, StoreFilesArePrivateAndNamedByDigests) {
    run(CustodyOperation::create, "alice", "value");
    const fs::path file = itemFile("alice");
    ASSERT_TRUE(fs::exists(file));
    struct stat info {};
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    for (const auto& name : {file.filename().string(), file.parent_path().filename().string()}) {
        EXPECT_EQ(name.size(), 64u);
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    }
}

TEST_F(CustodyBrokerEngineTest, EveryWritePutsANewFileInPlace) {
    // The file's identity is what tells readers that a record changed.
    auto identity = [&] {
        struct stat info {};
        EXPECT_EQ(::lstat(itemFile("alice").c_str(), &info), 0);
        return std::make_tuple(info.st_dev, info.st_ino, info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    };
    run(CustodyOperation::create, "alice", "one");
    const auto first = identity();
    run(CustodyOperation::replace, "alice", "two");
    const auto second = identity();
    run(CustodyOperation::upsert, "alice", "three");
    const auto third = identity();
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
    EXPECT_NE(first, third);
}

TEST_F(CustodyBrokerEngineTest, OutcomesOfEveryOperation) {
    EXPECT_EQ(run(CustodyOperation::status, "alice").outcome(), CustodyOutcome::missing);
    auto absent = run(CustodyOperation::read, "alice");
    EXPECT_EQ(absent.outcome(), CustodyOutcome::missing);
    EXPECT_FALSE(absent.value());
    EXPECT_EQ(run(CustodyOperation::replace, "alice", "v").outcome(), CustodyOutcome::missing);
    EXPECT_EQ(run(CustodyOperation::delete_, "alice").outcome(), CustodyOutcome::missing);
    EXPECT_EQ(run(CustodyOperation::create, "alice", "v1").outcome(), CustodyOutcome::created);
    EXPECT_EQ(run(CustodyOperation::create, "alice", "v2").outcome(), CustodyOutcome::conflict);
    EXPECT_TRUE(run(CustodyOperation::read, "alice").value()->equals(bytesOf("v1")));  // untouched by the conflict
    EXPECT_EQ(run(CustodyOperation::status, "alice").outcome(), CustodyOutcome::present);
    EXPECT_EQ(run(CustodyOperation::replace, "alice", "v3").outcome(), CustodyOutcome::replaced);
    EXPECT_EQ(run(CustodyOperation::delete_, "alice").outcome(), CustodyOutcome::deleted);
    EXPECT_EQ(run(CustodyOperation::status, "alice").outcome(), CustodyOutcome::missing);
}

TEST_F(CustodyBrokerEngineTest, ListNamesTheServiceOnlyInRecordOrder) {
    EXPECT_TRUE(
        CustodyRecordList::decodeCanonical(run(CustodyOperation::list, "__service_list__").value()->exposedView()).records().empty());
    run(CustodyOperation::create, "carol", "v");
    run(CustodyOperation::create, "alice", "v", bytesOf("meta"));
    run(CustodyOperation::create, "alice", "v", std::nullopt, "brassfield.vantle.other");
    auto listed = run(CustodyOperation::list, "__service_list__");
    ASSERT_EQ(listed.outcome(), CustodyOutcome::listed);
    const auto list = CustodyRecordList::decodeCanonical(listed.value()->exposedView());
    ASSERT_EQ(list.records().size(), 2u);
    EXPECT_EQ(list.records()[0], CustodyRecordDescriptor(CustodyRecordID(service, "alice"), bytesOf("meta")));
    EXPECT_EQ(list.records()[1], CustodyRecordDescriptor(CustodyRecordID(service, "carol"), std::nullopt));
}

TEST_F(CustodyBrokerEngineTest, SameAccountInTwoServicesIsTwoRecords) {
    EXPECT_NE(SystemCustodyRecordStore::physicalAccount(CustodyRecordID("brassfield.vantle.a", "x")),
              SystemCustodyRecordStore::physicalAccount(CustodyRecordID("brassfield.vantle.b", "x")));
}

TEST_F(CustodyBrokerEngineTest, ABadRecordFailsOnItsOwnAndTheListingGoesOn) {
    run(CustodyOperation::create, "alice", "v");
    run(CustodyOperation::create, "bob", "v");
    auto listedAccounts = [&] {
        auto listed = run(CustodyOperation::list, "__service_list__");
        EXPECT_EQ(listed.outcome(), CustodyOutcome::listed);
        std::vector<std::string> accounts;
        if (!listed.value()) return accounts;
        const auto list = CustodyRecordList::decodeCanonical(listed.value()->exposedView());
        for (const auto& record : list.records()) accounts.push_back(record.record().account());
        return accounts;
    };

    // An item under the broker's service whose descriptor is not its own account's, and one with
    // no descriptor at all: not written by this store, so not listed.
    items_->add(SystemCustodyRecordStore::physicalService, std::string(64, '0'), bytesOf("x"),
                CustodyRecordDescriptor(CustodyRecordID(service, "mallory"), std::nullopt).canonicalData());
    items_->add(SystemCustodyRecordStore::physicalService, std::string(64, '1'), bytesOf("x"));
    EXPECT_EQ(listedAccounts(), (std::vector<std::string>{"alice", "bob"}));

    // A damaged item file: reading, checking or replacing that record reports it; the others list.
    PrivateFiles::writeAtomically(itemFile("alice"), bytesOf("not an item"));
    EXPECT_EQ(listedAccounts(), std::vector<std::string>{"bob"});
    EXPECT_EQ(run(CustodyOperation::read, "alice").outcome(), CustodyOutcome::refused);
    EXPECT_EQ(run(CustodyOperation::status, "alice").outcome(), CustodyOutcome::refused);
    EXPECT_EQ(run(CustodyOperation::upsert, "alice", "w").outcome(), CustodyOutcome::refused);
    EXPECT_EQ(run(CustodyOperation::create, "alice", "w").outcome(), CustodyOutcome::conflict);
    try {
        store_->read(CustodyRecordID(service, "alice"));
        ADD_FAILURE() << "no error";
    } catch (const CustodyBrokerError& error) {
        EXPECT_STREQ(error.what(), "The custody key store operation failed (-26275)");
    }
    EXPECT_TRUE(run(CustodyOperation::read, "bob").value()->equals(bytesOf("v")));
}

TEST_F(CustodyBrokerEngineTest, WithoutTheProtectedGroupEveryOperationIsRefused) {
    TestHooks::setGroupOverride("vt-no-such-group");
    SystemCustodyRecordStore store;
    CustodyBrokerEngine engine(store);
    for (auto operation : {CustodyOperation::status, CustodyOperation::list, CustodyOperation::read, CustodyOperation::create,
                           CustodyOperation::replace, CustodyOperation::upsert, CustodyOperation::delete_}) {
        SCOPED_TRACE(rawValue(operation));
        std::optional<SecretBytes> value;
        if (operation == CustodyOperation::create || operation == CustodyOperation::replace || operation == CustodyOperation::upsert)
            value = SecretBytes(viewOf("v"));
        CustodyRequest request(CustodyRequest::makeRequestId(), operation, CustodyRecordID(service, "alice"), std::move(value));
        EXPECT_EQ(engine.process(request).outcome(), CustodyOutcome::refused);
    }
    try {
        (void)store.read(CustodyRecordID(service, "alice"));
        ADD_FAILURE() << "no error";
    } catch (const CustodyBrokerError& error) {
        EXPECT_EQ(error.status(), -34018);
    }
    EXPECT_TRUE(fs::is_empty(state_.root()));
}

TEST_F(CustodyBrokerEngineTest, InvalidInputsEndTheRunInsteadOfBeingRefused) {
    auto protocolFailure = [](const std::function<void()>& body) -> std::optional<CustodyProtocolError::Case> {
        try {
            body();
        } catch (const CustodyProtocolError& error) {
            return error.kind();
        }
        return std::nullopt;
    };
    const CustodyRecordID id(service, "alice");
    EXPECT_EQ(protocolFailure([&] { store_->create(Bytes(), std::nullopt, id); }), CustodyProtocolError::Case::oversized);
    EXPECT_EQ(protocolFailure([&] { store_->upsert(Bytes(4194305, 'x'), std::nullopt, id); }), CustodyProtocolError::Case::oversized);
    EXPECT_EQ(protocolFailure([&] { store_->list("other.service"); }), CustodyProtocolError::Case::invalidRecord);
    EXPECT_FALSE(store_->exists(id));
}

// A store whose every call fails as its case says.
class FailingStore : public CustodyRecordStoring {
public:
    explicit FailingStore(std::function<void()> fail) : fail_(std::move(fail)) {}
    bool exists(const CustodyRecordID&) override { return fail_(), false; }
    std::vector<CustodyRecordDescriptor> list(std::string_view) override { return fail_(), std::vector<CustodyRecordDescriptor>{}; }
    std::optional<SecretBytes> read(const CustodyRecordID&) override { return fail_(), std::nullopt; }
    bool create(ByteView, const std::optional<Bytes>&, const CustodyRecordID&) override { return fail_(), false; }
    bool replace(ByteView, const std::optional<Bytes>&, const CustodyRecordID&) override { return fail_(), false; }
    CustodyOutcome upsert(ByteView, const std::optional<Bytes>&, const CustodyRecordID&) override {
        return fail_(), CustodyOutcome::created;
    }
    bool remove(const CustodyRecordID&) override { return fail_(), false; }

private:
    std::function<void()> fail_;
};

TEST(CustodyBrokerEngine, RefusalRuleForEveryOperation) {
    FailingStore keychain([] { throw CustodyBrokerError::keychain(-25308); });
    FailingStore protocol([] { throw CustodyProtocolError(CustodyProtocolError::Case::invalidRecord); });
    const CustodyRecordID id(service, "alice");
    for (auto operation : {CustodyOperation::status, CustodyOperation::list, CustodyOperation::read, CustodyOperation::create,
                           CustodyOperation::replace, CustodyOperation::upsert, CustodyOperation::delete_}) {
        SCOPED_TRACE(std::string(rawValue(operation)));
        std::optional<SecretBytes> value;
        if (mutatesCustody(operation) && operation != CustodyOperation::delete_) value = SecretBytes(viewOf("v"));
        CustodyRequest request(CustodyRequest::makeRequestId(), operation, id, std::move(value));
        auto refused = CustodyBrokerEngine(keychain).process(request);
        EXPECT_EQ(refused.outcome(), CustodyOutcome::refused);
        EXPECT_EQ(refused.requestId(), request.requestId());
        EXPECT_THROW(CustodyBrokerEngine(protocol).process(request), CustodyProtocolError);
    }
}

// The main side of one run, driven by hand over pipes against runOnce on another thread.
class BrokerRun {
public:
    explicit BrokerRun(const CustodyBrokerEngine& engine) {
        int toBroker[2];
        int toMain[2];
        EXPECT_EQ(::pipe2(toBroker, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(toMain, O_CLOEXEC), 0);
        main_ = std::make_unique<CustodyProcessPipe>(toMain[0], toBroker[1]);
        broker_ = std::make_unique<CustodyProcessPipe>(toBroker[0], toMain[1]);
        thread_ = std::thread([this, &engine] {
            try {
                CustodyBrokerProtocol::runOnce(*broker_, engine);
            } catch (const std::exception& error) {
                failure_ = error.what();
            }
            broker_->close();  // what the process exit does
        });
    }
    ~BrokerRun() {
        main_->close();
        if (thread_.joinable()) thread_.join();
    }

    std::optional<std::string> finish() {
        thread_.join();
        return failure_;
    }

    CustodyProcessPipe& pipe() { return *main_; }

private:
    std::unique_ptr<CustodyProcessPipe> main_;
    std::unique_ptr<CustodyProcessPipe> broker_;
    std::thread thread_;
    std::optional<std::string> failure_;
};

TEST_F(CustodyBrokerEngineTest, OneRunAnswersOneSealedRequest) {
    BrokerRun run(*engine_);
    CustodyProcessEndpoint endpoint;
    CustodyBootstrap bootstrap(CustodyBootstrap::makeTransactionId(), endpoint);
    run.pipe().send(bootstrap.canonicalData());
    const auto hello = CustodyHello::decodeCanonical(run.pipe().receive(), bootstrap);
    CustodyProcessSession session(CustodyProcessRole::main, endpoint, bootstrap, hello);
    CustodyRequest request(CustodyRequest::makeRequestId(), CustodyOperation::create, CustodyRecordID(service, "alice"),
                           SecretBytes(viewOf("secret")));
    run.pipe().send(session.seal(request.canonicalData().exposedView(), CustodyMessageKind::request).canonicalData());
    const auto envelope = CustodyEnvelope::decodeCanonical(run.pipe().receive());
    EXPECT_EQ(envelope.kind, CustodyMessageKind::response);
    const auto response = CustodyResponse::decodeCanonical(session.open(envelope).exposedView());
    EXPECT_EQ(response.outcome(), CustodyOutcome::created);
    EXPECT_EQ(response.requestId(), request.requestId());
    EXPECT_EQ(run.finish(), std::nullopt);
    EXPECT_TRUE(items_->exists(SystemCustodyRecordStore::physicalService,
                               SystemCustodyRecordStore::physicalAccount(CustodyRecordID(service, "alice"))));
}

TEST_F(CustodyBrokerEngineTest, ARunEndsWithoutAnswerOnAWrongKindOrABrokenExchange) {
    {
        // A response-kind envelope arriving at the broker.
        BrokerRun run(*engine_);
        CustodyProcessEndpoint endpoint;
        CustodyBootstrap bootstrap(CustodyBootstrap::makeTransactionId(), endpoint);
        run.pipe().send(bootstrap.canonicalData());
        const auto hello = CustodyHello::decodeCanonical(run.pipe().receive(), bootstrap);
        CustodyProcessSession session(CustodyProcessRole::main, endpoint, bootstrap, hello);
        CustodyRequest request(CustodyRequest::makeRequestId(), CustodyOperation::read, CustodyRecordID(service, "alice"));
        run.pipe().send(session.seal(request.canonicalData().exposedView(), CustodyMessageKind::response).canonicalData());
        EXPECT_EQ(run.finish(), std::optional<std::string>("The custody broker protocol failed"));
        EXPECT_THROW(run.pipe().receive(), CustodyProtocolError);  // no answer, end of input
    }
    {
        // A malformed bootstrap.
        BrokerRun run(*engine_);
        run.pipe().send(bytesOf("{}"));
        EXPECT_EQ(run.finish(), std::optional<std::string>("The custody protocol document is invalid"));
    }
    {
        // The app goes away after the hello.
        BrokerRun run(*engine_);
        CustodyProcessEndpoint endpoint;
        CustodyBootstrap bootstrap(CustodyBootstrap::makeTransactionId(), endpoint);
        run.pipe().send(bootstrap.canonicalData());
        (void)run.pipe().receive();
        run.pipe().close();
        EXPECT_EQ(run.finish(), std::optional<std::string>("The custody process channel ended early"));
    }
}

}  // namespace
}  // namespace vantle
