/*
 * Stores a batch of project key values in one sitting: it checks the input, has the person review
 * the rows, runs the ingest and writes a receipt. The plan file names the rows and the envelope on
 * standard input carries the values; both are parsed and matched before any window opens. The
 * expected digest ties the plan read here to the one the caller checked. A stage that fails writes
 * an error document and ends the run with its own exit status, so later stages can rely on the
 * plan and envelope being set.
 */
#include "Vantle/Projects/ProjectKeysBatchIngestLane.h"

#include "Vantle/Lanes/LaneDeviceOwner.h"
#include "Vantle/Lanes/LaneExit.h"
#include "Vantle/Projects/ProjectKeyPlanResolver.h"
#include "Vantle/Projects/ProjectKeysBatchIngestReview.h"
#include "Vantle/Projects/ProjectKeysLaneSupport.h"
#include "Vantle/Projects/ProjectsError.h"
#include "VantleProjectProtocol/ProjectKeyBatchIngest.h"

#include <cstring>
#include <fstream>

namespace vantle::ProjectKeysBatchIngestLane {

using namespace ProjectKeysLaneSupport;

namespace {

struct Arguments {
    std::string planPath;
    std::string digest;
};

// The order of the words is fixed, and "-" is refused as a path because standard input carries the
// envelope. The result of digestStem is dropped, so the call matters only when it throws on the
// digest's form.
Arguments parseArguments(const std::vector<std::string>& words) {
    if (words.size() != 4 || words[0] != "--plan" || words[1] == "-" || words[2] != "--expected-digest")
        throw ProjectsError::invalid(std::string(usage));
    (void)ProjectKeyPlan::digestStem(words[3]);
    return {words[1], words[3]};
}

Bytes readPlanFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ProjectsError::io("The plan file could not be read: " + path + ": " + std::strerror(errno));
    Bytes bytes;
    char buffer[65536];
    // One byte past the plan's limit is enough for the parser to refuse an oversized plan.
    while (in && bytes.size() <= ProjectKeyPlan::maximumDocumentBytes) {
        // The last, short read sets failbit as well as eofbit, but gcount still tells how many
        // bytes came, so they are kept. A plan of 70000 bytes, if the limit allows it, arrives as
        // 65536 and then 4464.
        in.read(buffer, sizeof buffer);
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    }
    // Reaching the end of the file also stops the loop and is no error; badbit marks a read that
    // really failed.
    if (in.bad()) throw ProjectsError::io("The plan file could not be read: " + path);
    return bytes;
}

}  // namespace

int run(const std::vector<std::string>& arguments) {
    std::optional<ProjectKeyPlan> plan;
    std::optional<ProjectKeyBatchIngestEnvelope> envelope;
    std::string digest;
    try {
        // The first word is the lane's flag and is dropped, so the vector must hold at least that
        // one.
        const Arguments parsed = parseArguments(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
        plan = ProjectKeyPlan::parse(readPlanFile(parsed.planPath));
        if (plan->kind != ProjectKeyPlanKind::ingest) throw ProjectsError::invalid("The project key plan is not an ingest plan");
        digest = plan->digest();
        // The digest is computed from the plan just parsed, so a plan edited since the preview
        // stops here, before standard input is touched.
        if (digest != parsed.digest) throw ProjectsError::invalid("The project key plan changed after its digest was checked");
        ProjectKeyStore store;
        (void)ProjectKeyPlanResolver::resolve(*plan, store.projects());
        // The raw input lives only inside this block; the parsed envelope is declared outside it
        // because the ingest needs it later.
        std::optional<SecretBytes> input = readStandardInput(ProjectKeyBatchIngestEnvelope::maximumBytes);
        if (!input) throw ProjectsError::invalid("The project key ingest envelope exceeds its size limit");
        envelope = ProjectKeyBatchIngestEnvelope::parse(input->exposedView());
        envelope->validate(*plan);
    } catch (const std::exception& error) {
        writeError(error.what());
        return LaneExit::usage;
    }

    // A run that could show the rows but not ask for the password, or the reverse, says why
    // before the person is asked anything.
    if (const auto unavailable = LaneDeviceOwner::unavailableReason()) {
        writeError(*unavailable);
        return LaneExit::failure;
    }
    if (const auto unavailable = ProjectKeysBatchIngestReview::unavailableReason()) {
        writeError(*unavailable);
        return LaneExit::failure;
    }

    if (!ProjectKeysBatchIngestReview::present(*plan, digest)) {
        writeError("The project key ingest sitting was cancelled; nothing was stored");
        return exitCancelled;
    }

    std::optional<ProjectKeyBatchIngestReceipt> receipt;
    try {
        // The store used for the checks ended with its block, so the ingest opens its own after
        // the review.
        ProjectKeyStore store;
        OperatorAuditStore audit;
        const KeychainAccess keychain = keychainAccess();
        const auto authenticator = LaneDeviceOwner::authenticator();
        ProjectKeyBatchIngestOperation operation(store, *keychain.writer, *keychain.reader, *authenticator, audit.journal());
        receipt = operation.ingest(*plan, *envelope, ParentChainCallerNamer::ofThisProcess());
    } catch (const std::exception& error) {
        writeError(error.what());
        return LaneExit::failure;
    }

    Bytes document;
    try {
        // The ingest has already returned, so a failure status from here on does not mean that
        // nothing was stored.
        document = BridgeJSON::encode(receipt->toJSON());
    } catch (const std::exception&) {
        writeError("Could not encode the project key ingest receipt");
        return LaneExit::failure;
    }
    writeDocument(std::move(document));
    if (receipt->status == "completed") return LaneExit::success;
    if (receipt->status == "partial") return exitPartial;
    return LaneExit::failure;
}

}  // namespace vantle::ProjectKeysBatchIngestLane
