#include "Vantle/Bulk/BulkHandoffModel.h"
#include "VantleBulkProtocol/BulkFixtures.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::bulkRequest;
using testing::resolvedPlan;

// Returning means approval and throwing means refusal. The reason is recorded before the throw, so
// refused questions are counted too, and a test can flip refuse between two submits because it
// shares the object with the model.
struct Authenticator : DeviceAuthenticationEvaluating {
    bool refuse = false;
    std::vector<std::string> reasons;
    void evaluateDeviceOwner(const std::string& reason) override {
        reasons.push_back(reason);
        if (refuse) throw std::runtime_error("refused");
    }
};

// A destination that writes each row it takes to a file, one row id a line, so that what it was
// handed can be counted across processes; it can refuse or stop at chosen rows, or end its own
// process by SIGKILL when handed a chosen row.
struct RecordingDestination : BulkHandoffDestinationResolving {
    fs::path file;
    std::map<std::string, BulkHandoffDeliveryFailure::Case> failures;
    // While this is unset it compares unequal to every row id, so nothing is killed.
    std::optional<std::string> killAt;
    std::string id_ = "tollhouse-cairnhold-intake";
    std::vector<std::string> values;  // only in this process, for checking what each row carried
    const std::string& id() const noexcept override { return id_; }
    BulkHandoffDeliveryReceipt deliver(const BulkHandoffDelivery& delivery) override {
        // The kill comes before the write, so the chosen row leaves no line: with row-011 chosen,
        // the file ends at row-010. SIGKILL cannot be caught, so no destructor or handler gets a
        // chance to tidy up.
        if (killAt == delivery.row.rowId) ::kill(::getpid(), SIGKILL);
        // A refused row leaves neither a line nor a value. The text thrown here, such as "refused
        // row-002", is what the tests look for later as the row's message.
        if (const auto f = failures.find(delivery.row.rowId); f != failures.end())
            throw BulkHandoffDeliveryFailure(f->second, "refused " + delivery.row.rowId);
        // The temporary stream is closed at the end of this statement, so each row's line has left
        // the process before the next row is handed over and survives a kill there.
        std::ofstream(file, std::ios::app) << delivery.row.rowId << "\n";
        // The characters are copied into a string of their own, so they can be checked after the
        // delivery is gone.
        const auto view = delivery.value.exposedView();
        values.emplace_back(view.begin(), view.end());
        return {"0123456789ab", "tx-" + delivery.row.rowId};
    }
};

// A file that does not exist gives an empty list, because reading from an unopened stream fails at
// once. Tests rely on this to show that nothing was delivered before the destination created its
// file.
std::vector<std::string> linesOf(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Members are built in the order they are declared, and later ones use earlier ones: the store
// lies in the temporary folder, and the request carries the digest of the plan. Keep that order
// when adding members.
class BulkHandoffModelTest : public ::testing::Test {
protected:
    testing::TemporaryFolder folder_{"vt-bulk-model"};
    testing::ProtectedStateStandIn state_;
    std::shared_ptr<BulkHandoffStore> store_ = std::make_shared<BulkHandoffStore>(folder_.path() / "bulk");
    ResolvedBulkHandoffPlan plan_ = resolvedPlan(30);
    BulkHandoffRequest request_ = bulkRequest(1, plan_.digest, std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    std::shared_ptr<Authenticator> authenticator_ = std::make_shared<Authenticator>();
    std::vector<std::string> announced_;
    int finished_ = 0;

    // Also called by hand from a test that replaces store_, since a new store does not hold the
    // plan yet.
    void SetUp() override { store_->savePlan(plan_, testing::kBulkNow); }

    // The journal is read anew on each call, so a model made after an earlier one sees the rows
    // already settled. Authentication is answered inside submit, which means delivery has run by
    // the time submit returns. The callbacks hold the fixture's address, so the model must not
    // outlive the test.
    std::unique_ptr<BulkHandoffModel> model(std::unique_ptr<BulkHandoffDestinationResolving> destination) {
        return std::make_unique<BulkHandoffModel>(
            request_, plan_, *store_->journal(plan_.digest), store_, std::move(destination),
            BulkHandoffModel::authenticateInPlace(authenticator_), "operator-1",
            [this](const std::string& line) { announced_.push_back(line); }, [this] { ++finished_; });
    }
    // Each line ends in CRLF, the last one included, so the tests also show that line ends add no
    // value: pasteOf(20, 11) gives value-11 to value-30 and fills exactly 20 rows.
    static std::string pasteOf(std::size_t count, std::size_t from = 1) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += "value-" + std::to_string(from + i) + "\r\n";
        return text;
    }
};

// The person fills all 30 rows with one paste; the app is killed while it hands over row 11. At
// the next start the journal offers rows 11 to 30 only, and no row reaches the destination twice.
TEST_F(BulkHandoffModelTest, AKilledSittingResumesAtTheNextRowAndWritesNoRowTwice) {
    const fs::path written = folder_.path() / "written";
    // The child works on a copy of the fixture's memory but on the same files. What it does to
    // announced_ and finished_ is lost with it, so the parent's counts further down belong to the
    // second model alone.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must not fall through into the rest of the test, or two processes would run the
    // parent's checks. It ends by the signal or by _exit, which skips destructors and so leaves
    // the shared folder to the parent.
    if (child == 0) {
        auto destination = std::make_unique<RecordingDestination>();
        destination->file = written;
        destination->killAt = "row-011";
        auto first = model(std::move(destination));
        (void)first->pasteValuesInDisplayedOrder(pasteOf(30));
        first->submit();
        ::_exit(3);  // not reached: the destination ends the process at row 11
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Had the kill not happened, the child would have exited with status 3, which fails this check
    // instead of passing as a resumed sitting.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_EQ(linesOf(written).size(), 10u);

    auto destination = std::make_unique<RecordingDestination>();
    destination->file = written;
    // Ownership moves into the model on the next line, so this pointer is good only while that
    // model lives.
    RecordingDestination* seen = destination.get();
    auto second = model(std::move(destination));
    const auto fillable = second->fillableRows();
    ASSERT_EQ(fillable.size(), 20u);
    EXPECT_EQ(fillable.front().resolved.rowId, "row-011");
    EXPECT_EQ(second->settledRows().size(), 10u);
    EXPECT_TRUE(second->filledRowIds().empty()) << "no value survives the process";
    (void)second->pasteValuesInDisplayedOrder(pasteOf(20, 11));
    second->submit();

    const auto lines = linesOf(written);
    ASSERT_EQ(lines.size(), 30u);
    // The set drops repeats, so 30 lines with 30 distinct ids rules out one row written twice
    // while another is missing, which the line count alone would not show.
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), 30u) << "a row was written twice";
    // This list holds only what the second process delivered, so its first value shows that
    // row-011 was paired with value-11 and the paste did not start again from the first row.
    EXPECT_EQ(seen->values.front(), "value-11");
    EXPECT_EQ(seen->values.back(), "value-30");
    const auto receipt = store_->receipt(request_.id);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, BulkHandoffStatus::completed);
    // The count covers the whole plan: 10 rows from the killed process and 20 from this one.
    EXPECT_EQ(receipt->counts.completed, 30);
    EXPECT_FALSE(store_->plan(plan_.digest)) << "a fully delivered plan is removed";
    ASSERT_EQ(announced_.size(), 1u);
    EXPECT_EQ(announced_[0], "Bulk handoff: 30 of 30 delivered");
    EXPECT_EQ(finished_, 1);
}

TEST_F(BulkHandoffModelTest, OutcomesSettleRowsAsTheirClassSays) {
    using C = BulkHandoffDeliveryFailure::Case;
    auto destination = std::make_unique<RecordingDestination>();
    destination->file = folder_.path() / "written";
    // Rows 001 and 005 have no entry and are delivered, which gives the 2 in the status message
    // below. Rows 002 to 004 each fail by themselves and the run goes on, while row-006 stops it.
    destination->failures = {{"row-002", C::rejected}, {"row-003", C::blocked}, {"row-004", C::indeterminate}, {"row-006", C::unavailable}};
    auto m = model(std::move(destination));
    m->submit();
    EXPECT_TRUE(authenticator_->reasons.empty()) << "nothing filled: no question";

    authenticator_->refuse = true;
    (void)m->pasteValuesInDisplayedOrder(pasteOf(30));
    m->submit();
    EXPECT_EQ(m->errorMessage(), "Device authentication did not complete; nothing was delivered.");
    // A refusal keeps the pasted values, so the submit after it can succeed without another paste.
    EXPECT_EQ(m->filledRowIds().size(), 30u);
    EXPECT_EQ(authenticator_->reasons.front(), "Hand 30 production secrets to billing");

    authenticator_->refuse = false;
    m->submit();
    const auto& rows = m->rows();
    EXPECT_EQ(rows[0].state, BulkHandoffRowState::completed);
    EXPECT_EQ(rows[1].state, BulkHandoffRowState::failed);
    EXPECT_EQ(rows[1].message, "refused row-002");
    EXPECT_EQ(rows[2].state, BulkHandoffRowState::blocked);
    EXPECT_EQ(rows[3].state, BulkHandoffRowState::indeterminate);
    EXPECT_EQ(rows[4].state, BulkHandoffRowState::completed);
    EXPECT_EQ(rows[5].state, BulkHandoffRowState::pending) << "the unavailable row is not recorded";
    EXPECT_EQ(rows[6].state, BulkHandoffRowState::pending) << "no row after an unavailable destination is tried";
    EXPECT_EQ(m->statusMessage(), "Stopped: the destination is unavailable. 2 row(s) were delivered; the rest stay pending.");
    EXPECT_TRUE(m->isFinished());
    EXPECT_TRUE(m->filledRowIds().empty()) << "finishing empties every value";
    const auto receipt = store_->receipt(request_.id);
    ASSERT_TRUE(receipt);
    // The receipt carries the destination's own text for the failure that stopped the run, not the
    // status message shown to the operator.
    EXPECT_EQ(receipt->message, "refused row-006");
    EXPECT_EQ(receipt->status, BulkHandoffStatus::unresolved) << "blocked and unknown rows leave it unresolved";
    // The receipt is value-free: no pasted value appears in what was written.
    const auto journal = store_->journal(plan_.digest);
    // An entry without a message counts as an empty text, so it passes the search.
    for (const auto& entry : journal->entries) EXPECT_EQ(entry.message.value_or("").find("value-"), std::string::npos);
    m->end(BulkHandoffStatus::expired, "late");
    EXPECT_EQ(finished_, 1) << "a second finish changes nothing";
}

TEST_F(BulkHandoffModelTest, TextsAndPasteRules) {
    auto m = model(std::make_unique<RecordingDestination>());
    EXPECT_EQ(m->title(), "Bulk Secret Handoff \u2014 30 rows");
    // The paste must match the fillable rows in number. One value too few throws before any row is
    // filled, so there is never a partly applied paste to undo.
    EXPECT_THROW((void)m->pasteValuesInDisplayedOrder(pasteOf(29)), std::exception);
    EXPECT_TRUE(m->filledRowIds().empty());
    EXPECT_EQ(m->pasteValuesInDisplayedOrder(pasteOf(30)), 30u);
    EXPECT_EQ(m->statusMessage(), "Pasted and masked 30 values.");
    // An empty value clears the row again, taking the count from 30 to 29.
    m->setValue({}, "row-001");
    EXPECT_EQ(m->filledRowIds().size(), 29u);
    m->cancel();
    const auto receipt = store_->receipt(request_.id);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, BulkHandoffStatus::cancelled);
    EXPECT_EQ(receipt->message, "The operator closed the bulk handoff window; nothing further was delivered");
}

// In the app the device owner answers later, from another thread's evaluation: until then the
// prompt stays live, a second submit asks nothing more, and a close meanwhile wins over an
// approval that arrives after it. An answer for a model already gone does nothing.
TEST_F(BulkHandoffModelTest, TheDeviceOwnersAnswerArrivesLater) {
    for (const bool closeFirst : {false, true}) {
        SCOPED_TRACE(closeFirst ? "closed while asking" : "approved");
        // Each pass gets its own store and output file. The approved pass delivers everything, and
        // a fully delivered plan is removed, so a shared store would leave the closing pass
        // nothing to work on.
        store_ = std::make_shared<BulkHandoffStore>(folder_.path() / (closeFirst ? "bulk-closed" : "bulk-approved"),
                                                    closeFirst ? "journal-closed" : "journal-approved");
        SetUp();
        const fs::path written = folder_.path() / (closeFirst ? "written-closed" : "written-approved");
        auto destination = std::make_unique<RecordingDestination>();
        destination->file = written;
        // The evaluator below only stores the continuation, which lets submit return with the
        // question still open. Both lists are captured by reference and declared before the model,
        // so they outlive it.
        std::vector<std::function<void(std::exception_ptr)>> pending;
        std::vector<std::string> reasons;
        auto m = std::make_unique<BulkHandoffModel>(
            request_, plan_, *store_->journal(plan_.digest), store_, std::move(destination),
            [&](std::string reason, std::function<void(std::exception_ptr)> then) {
                reasons.push_back(std::move(reason));
                pending.push_back(std::move(then));
            },
            "operator-1", [](const std::string&) {}, [] {});
        ASSERT_EQ(m->pasteValuesInDisplayedOrder(pasteOf(30)), 30u);
        m->submit();
        m->submit();
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(reasons[0], m->authenticationReason(30));
        EXPECT_TRUE(m->isAuthenticating());
        EXPECT_FALSE(m->isSubmitting());
        EXPECT_TRUE(linesOf(written).empty());
        if (closeFirst) m->cancel();
        // A null exception_ptr means approval. In the closing pass it arrives after cancel, and it
        // must neither deliver a row nor replace the cancelled receipt.
        pending[0](nullptr);
        EXPECT_FALSE(m->isAuthenticating());
        EXPECT_TRUE(m->isFinished());
        const auto receipt = store_->receipt(request_.id);
        ASSERT_TRUE(receipt);
        EXPECT_EQ(receipt->status, closeFirst ? BulkHandoffStatus::cancelled : BulkHandoffStatus::completed);
        EXPECT_EQ(linesOf(written).size(), closeFirst ? 0u : 30u);
    }
    // Refused later: nothing delivered, the values stay for another try; a gone model ignores it.
    std::function<void(std::exception_ptr)> answer;
    // store_ is still the one from the closing pass. No row was settled there, so all 30 can be
    // filled again.
    auto m = std::make_unique<BulkHandoffModel>(
        request_, plan_, *store_->journal(plan_.digest), store_, std::make_unique<RecordingDestination>(),
        [&](std::string, std::function<void(std::exception_ptr)> then) { answer = std::move(then); }, "operator-1",
        [](const std::string&) {}, [] {});
    ASSERT_EQ(m->pasteValuesInDisplayedOrder(pasteOf(30)), 30u);
    m->submit();
    ASSERT_TRUE(answer);
    answer(std::make_exception_ptr(std::runtime_error("refused")));
    EXPECT_EQ(m->errorMessage(), "Device authentication did not complete; nothing was delivered.");
    EXPECT_EQ(m->filledRowIds().size(), 30u);
    // Asking again replaces the stored answer with a new continuation, which is left open while
    // the model is destroyed. Calling it afterwards as an approval must not touch the freed model.
    m->submit();
    m.reset();
    answer(nullptr);
}

}  // namespace
}  // namespace vantle
