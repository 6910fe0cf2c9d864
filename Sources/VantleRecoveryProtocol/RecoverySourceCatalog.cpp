/*
 * Holds the built-in recovery sources and answers, for a source id, how recovery classifies it and
 * where a restore may put it. Rows go from operatorTable and dynamicRows through buildRows, which
 * makes sorted declarations, and document merges the two lists. declaration finds the row for an
 * id, compatibility turns it into an admitted destination or a refusal, and destinationKind builds
 * on that answer. The lists are function-local statics, built on first use and then shared as
 * const references, so callers need no set-up order. A defective built-in row stops the process,
 * while an unknown id only raises RecoveryContractError or yields a refusal.
 */
#include "VantleRecoveryProtocol/RecoverySourceCatalog.h"

#include "VantlePlatform/Text/Unicode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>
#include <utility>

namespace vantle::RecoveryClassificationCatalog {

namespace {

using C = RecoveryClassification;

// The raw form of a declaration, pointing at string literals. It has no disposition field:
// buildRows derives that from the classification, so a row cannot state two that conflict.
struct Row {
    const char* sourceId;
    const char* issuer;
    // May be written in any order, since buildRows sorts it.
    std::vector<std::string> consumers;
    const char* revocationProcedure;
    RecoveryClassification classification;
};

// One operator credential of this build: its declaration and, for a re-wrapped credential, the
// Keychain account under the operator credential service that holds its value. Both catalog
// constants are read from this one table, so a row and its restore account cannot part.
struct OperatorRow {
    Row declaration;
    const char* rewrapKeychainAccount;  // nullptr unless the row is re-wrapped on restore
};

constexpr const char* noAccount = nullptr;

// One row per credential of the operator credential catalog ("vt:" + its name), in that catalog's
// order. Deployment data: a credential added there gets its row here, and validateCompleteness
// names any drift between the two. What losing this computer means for each:
// - a credential that the operator ingests from its provider can be reissued there, so recovery
//   carries only the instruction to rotate it (issuerRotateOnly);
// - a value that exists nowhere else (the pinned release key, the keys that encrypt backups and
//   state, app passwords that their issuer shows once) is re-wrapped into the vault;
// - the webhook secret is held jointly with the partner that signs the webhooks, so it is
//   re-established with them and never exported (projectSharedExternal).
std::vector<OperatorRow> operatorTable() {
    // Reader lists that several rows share. Each row receives its own copy, which buildRows can
    // sort and move from without touching the others.
    const std::vector<std::string> legacyReaders = {"operator-exec", "operator-read"};
    const std::vector<std::string> mailboxReaders = {"mailbox-app-password-check", "operator-exec", "operator-read"};
    return {
        {{"vt:cloudflare-api-token", "cloudflare", legacyReaders, "cloudflare-api-token-rotation", C::issuerRotateOnly}, noAccount},
        {{"vt:github-operator-token", "github", legacyReaders, "github-token-rotation", C::issuerRotateOnly}, noAccount},
        {{"vt:hetzner-cloud-token", "hetzner", legacyReaders, "hetzner-cloud-token-rotation", C::issuerRotateOnly}, noAccount},
        {{"vt:digitalocean-api-token", "digitalocean", legacyReaders, "digitalocean-api-token-rotation", C::issuerRotateOnly}, noAccount},
        {{"vt:npm-publish-token", "npm", legacyReaders, "npm-publish-token-rotation", C::issuerRotateOnly}, noAccount},
        {{"vt:sentry-auth-token", "sentry", legacyReaders, "sentry-auth-token-rotation", C::issuerRotateOnly}, noAccount},
        {{"vt:resend-api-key", "resend", legacyReaders, "resend-api-key-rotation", C::issuerRotateOnly}, noAccount},
        {{"vt:stripe-operator-key", "stripe", legacyReaders, "stripe-restricted-key-rotation", C::issuerRotateOnly}, noAccount},
        {{"vt:tailscale-api-key", "tailscale", legacyReaders, "tailscale-api-key-rotation", C::issuerRotateOnly}, noAccount},
        {{"vt:backblaze-application-key", "backblaze", legacyReaders, "backblaze-application-key-rotation", C::issuerRotateOnly},
         noAccount},
        {{"vt:release-signing", "vantle-release", {"release-manifest-signing"}, "release-signing-key-replacement", C::rewrapOnRestore},
         "operator:release:signing-key"},
        {{"vt:mailbox-ops-app-password", "google-mail", mailboxReaders, "google-app-password-replacement", C::rewrapOnRestore},
         "operator:mailbox:ops"},
        {{"vt:mailbox-alerts-app-password", "google-mail", mailboxReaders, "google-app-password-replacement", C::rewrapOnRestore},
         "operator:mailbox:alerts"},
        {{"vt:mailbox-billing-app-password", "google-mail", mailboxReaders, "google-app-password-replacement", C::rewrapOnRestore},
         "operator:mailbox:billing"},
        {{"vt:mailbox-support-app-password", "google-mail", mailboxReaders, "google-app-password-replacement", C::rewrapOnRestore},
         "operator:mailbox:support"},
        {{"vt:apple-notary-password", "apple-developer", legacyReaders, "apple-app-specific-password-replacement", C::rewrapOnRestore},
         "operator:apple:notary-password"},
        {{"vt:corbel-deploy-token", "corbel-deploy", legacyReaders, "corbel-deploy-token-rotation", C::issuerRotateOnly}, noAccount},
        {{"vt:corbel-backup-passphrase",
          "corbel-backup",
          {"corbel-backup-vault", "operator-transfer"},
          "corbel-backup-vault-rekey",
          C::rewrapOnRestore},
         "operator:corbel:backup:passphrase"},
        {{"vt:quillmark-web-vercel-token", "vercel", legacyReaders, "vercel-token-rotation", C::issuerRotateOnly}, noAccount},
        {{"vt:quillmark-web-analytics-key", "quillmark-web-analytics", legacyReaders, "analytics-key-rotation", C::issuerRotateOnly},
         noAccount},
        {{"vt:tollhouse-state-key",
          "tollhouse",
          {"operator-transfer", "tollhouse-state-store"},
          "tollhouse-state-rekey",
          C::rewrapOnRestore},
         "operator:tollhouse:state:key"},
        {{"vt:tollhouse-registry-token", "tollhouse-registry", legacyReaders, "registry-token-rotation", C::issuerRotateOnly}, noAccount},
        {{"vt:ledgerline-plaid-secret", "plaid", legacyReaders, "plaid-secret-rotation", C::issuerRotateOnly}, noAccount},
        {{"vt:ledgerline-webhook-secret", "ledgerline-webhook-partner", legacyReaders, "ledgerline-webhook-secret-renegotiation",
          C::projectSharedExternal},
         noAccount},
        {{"vt:beacon-pagerduty-token", "pagerduty", legacyReaders, "pagerduty-token-rotation", C::issuerRotateOnly}, noAccount},
        {{"vt:beacon-statuspage-key", "statuspage", legacyReaders, "statuspage-key-rotation", C::issuerRotateOnly}, noAccount},
        {{"vt:inkwell-openai-key", "openai", legacyReaders, "openai-key-rotation", C::issuerRotateOnly}, noAccount},
        {{"vt:inkwell-anthropic-key", "anthropic", legacyReaders, "anthropic-key-rotation", C::issuerRotateOnly}, noAccount},
        {{"vt:atrium-mapbox-token", "mapbox", legacyReaders, "mapbox-token-rotation", C::issuerRotateOnly}, noAccount},
        {{"vt:atrium-twilio-token", "twilio", legacyReaders, "twilio-token-rotation", C::issuerRotateOnly}, noAccount},
    };
}

std::vector<Row> operatorRows() {
    std::vector<Row> rows;
    // Each call of operatorTable builds a new table, so moving the declarations out of it takes
    // nothing from rewrapAccountRows, which reads a table of its own.
    for (OperatorRow& row : operatorTable()) rows.push_back(std::move(row.declaration));
    return rows;
}

// The accounts are keyed by the rows that carry one; validateCompleteness checks that those are
// exactly the rewrapOnRestore rows.
std::map<std::string, std::string> rewrapAccountRows() {
    // The present table gives 8 entries, for example vt:release-signing with the account
    // operator:release:signing-key.
    std::map<std::string, std::string> accounts;
    for (const OperatorRow& row : operatorTable()) {
        if (row.rewrapKeychainAccount != nullptr) accounts.emplace(row.declaration.sourceId, row.rewrapKeychainAccount);
    }
    return accounts;
}

std::vector<Row> dynamicRows() {
    return {
        {"dynamic:assist-grant-state", "vantle-device", {"assist-daemon"}, "grant-expiry-or-cut", C::forbidRecovery},
        {"dynamic:device-identity", "vantle-device", {"pairing", "presence", "relay"}, "device-reenrollment", C::deviceBoundNonExportable},
        {"dynamic:group-custody-root/*",
         "project-custody-group",
         {"project-recovery"},
         "project-root-epoch-rotation",
         C::projectRootAuthorized},
        {"dynamic:group-custody-root/kelvane",
         "kelvane-custody-group",
         {"kelvane-recovery"},
         "kelvane-root-epoch-and-provider-rotation",
         C::projectSharedExternal},
        {"dynamic:infrastructure-break-glass-seed",
         "vantle-recovery",
         {"tollhouse-root-replacement"},
         "break-glass-pin-generation-advance",
         C::offlineAuthorityWrapped},
        {"dynamic:infrastructure-control-root",
         "vantle-secure-enclave",
         {"infrastructure-authorization"},
         "infrastructure-root-repin",
         C::deviceBoundNonExportable},
        {"dynamic:legacy-kelvane-founder-recovery-credential",
         "legacy-kelvane-recovery",
         {"legacy-kelvane-reader"},
         "migrate-to-project-phrase",
         C::projectSharedExternal},
        {"dynamic:legacy-offline-kit-recovery-code/*",
         "vantle-legacy-kit",
         {"legacy-offline-kit-reader"},
         "migrate-to-project-phrase",
         C::forbidRecovery},
        {"dynamic:outbound-assist-request-context", "vantle-device", {"assist-response-verifier"}, "request-expiry", C::forbidRecovery},
        {"dynamic:personal-recovery-root", "vantle-recovery", {"recovery-helper"}, "personal-recovery-root-replacement", C::forbidRecovery},
        {"dynamic:project-key/*", "vantle-operator", {"project-keys-lane"}, "project-key-reissue-at-issuer", C::rewrapOnRestore},
        {"dynamic:registry/groups", "vantle-device", {"vantle"}, "group-re-enrollment", C::rewrapOnRestore},
        {"dynamic:registry/organizations", "vantle-device", {"vantle"}, "organization-re-declaration", C::rewrapOnRestore},
        {"dynamic:registry/project-keys", "vantle-device", {"project-keys-lane"}, "project-key-re-authorization", C::rewrapOnRestore},
        {"dynamic:registry/project-recipient-rosters", "vantle-device", {"protected-files"}, "roster-re-confirmation", C::rewrapOnRestore},
        {"dynamic:registry/project-root-receipts", "vantle-device", {"project-recovery"}, "custodian-re-report", C::rewrapOnRestore},
        {"dynamic:user-vault-root", "vantle-recovery", {"recovery-helper"}, "user-vault-root-replacement", C::forbidRecovery},
    };
}

// Gives sets the same order that sorts the declarations, so ids that compare equal there also
// count as one element here.
struct TextOrder {
    bool operator()(const std::string& a, const std::string& b) const { return Unicode::nfcScalarsLess(a, b); }
};
using TextSet = std::set<std::string, TextOrder>;

// One order for every list: validateCompleteness compares the operator rows with a list sorted the
// same way, position by position. The sort is stable, so rows with equal ids would keep their
// table order.
void sortBySourceId(std::vector<RecoverySourceDeclaration>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const RecoverySourceDeclaration& a, const RecoverySourceDeclaration& b) {
        return Unicode::nfcScalarsLess(a.sourceId(), b.sourceId());
    });
}

// A built-in row that breaks its own rules is a defect of the build: no partial catalog may
// ever answer a lookup, so the process stops.
[[noreturn]] void catalogDefect(const char* what) {
    // The message has to go out before the abort, which runs no destructors and no exit handlers.
    std::fprintf(stderr, "vantle: the built-in recovery source catalog is defective: %s\n", what);
    std::abort();
}

std::vector<RecoverySourceDeclaration> buildRows(std::vector<Row> rows) {
    std::vector<RecoverySourceDeclaration> declarations;
    declarations.reserve(rows.size());
    try {
        for (Row& row : rows) {
            // Makes the declaration independent of the order in which the table happens to list
            // the consumers.
            std::stable_sort(row.consumers.begin(), row.consumers.end(), Unicode::nfcScalarsLess);
            // The consumers are moved out of the row, which is why the rows are taken by value and
            // walked by non-const reference.
            declarations.emplace_back(row.sourceId, row.issuer, std::move(row.consumers), row.revocationProcedure, row.classification,
                                      RecoverySourceDeclaration::requiredDisposition(row.classification));
        }
    } catch (const std::exception& error) {
        // Whatever a declaration throws about its row ends here, so callers of operatorSources and
        // dynamicSources never have to handle a half-built list.
        catalogDefect(error.what());
    }
    sortBySourceId(declarations);
    return declarations;
}

bool isWildcard(const RecoverySourceDeclaration& row) { return row.sourceId().ends_with("/*"); }

// Thrown both when nothing matches an id and when more than one wildcard does, so the text does
// not tell the two cases apart.
constexpr const char* unclassifiedSentence = "Recovery source is unclassified";

}  // namespace

bool isSourceIdentifier(std::string_view text) noexcept {
    // The limit counts bytes: 160 pass and 161 do not. Testing for empty first also keeps the
    // front() call below valid.
    if (text.empty() || text.size() > 160) return false;
    // Fixed ASCII ranges, so the answer does not depend on the locale; capitals and bytes outside
    // ASCII are refused.
    auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!lowerOrDigit(text.front())) return false;
    return std::all_of(text.begin(), text.end(),
                       [&](char c) { return lowerOrDigit(c) || c == '.' || c == ':' || c == '/' || c == '*' || c == '-' || c == '_'; });
}

const std::vector<RecoverySourceDeclaration>& operatorSources() {
    // The language runs this initialisation once, even when several threads make the first call,
    // and the returned reference stays good afterwards.
    static const std::vector<RecoverySourceDeclaration> rows = buildRows(operatorRows());
    return rows;
}

const std::vector<RecoverySourceDeclaration>& dynamicSources() {
    static const std::vector<RecoverySourceDeclaration> rows = buildRows(dynamicRows());
    return rows;
}

const RecoveryClassificationDocument& document() {
    static const RecoveryClassificationDocument built = [] {
        // Works on a copy, because the list behind operatorSources is shared and must stay as it
        // is.
        std::vector<RecoverySourceDeclaration> rows = operatorSources();
        // Both calls return the same static vector, so the two iterators belong together.
        // Appending breaks the order, hence the new sort below.
        rows.insert(rows.end(), dynamicSources().begin(), dynamicSources().end());
        sortBySourceId(rows);
        try {
            return RecoveryClassificationDocument(std::move(rows));
        } catch (const std::exception& error) {
            catalogDefect(error.what());
        }
    }();
    return built;
}

const std::map<std::string, std::string>& rewrapOperatorKeychainAccounts() {
    static const std::map<std::string, std::string> accounts = rewrapAccountRows();
    return accounts;
}

RecoverySourceDeclaration declaration(std::string_view sourceId) {
    const RecoverySourceDeclaration* exact = nullptr;
    for (const RecoverySourceDeclaration& row : document().declarations()) {
        if (row.sourceId() != sourceId) continue;
        // The search goes on after a hit for the sake of this test: two rows for one id might
        // classify it differently, and taking the first would hide that.
        if (exact != nullptr) throw RecoveryContractError::invalid("Recovery classification is ambiguous");
        exact = &row;
    }
    if (exact != nullptr) return *exact;

    const RecoverySourceDeclaration* wildcard = nullptr;
    for (const RecoverySourceDeclaration& row : dynamicSources()) {
        if (!isWildcard(row)) continue;
        // Cuts the star but keeps the slash, so "dynamic:project-key/abc" matches the prefix
        // "dynamic:project-key/" and "dynamic:project-keys" does not.
        const std::string_view prefix = std::string_view(row.sourceId()).substr(0, row.sourceId().size() - 1);
        if (!sourceId.starts_with(prefix)) continue;
        // Overlapping families are refused instead of ranked by length. The present three wildcard
        // prefixes are disjoint, so a new family must not begin with the prefix of another.
        if (wildcard != nullptr) throw RecoveryContractError::invalid(unclassifiedSentence);
        wildcard = &row;
    }
    if (wildcard == nullptr) throw RecoveryContractError::invalid(unclassifiedSentence);
    return *wildcard;
}

// Answers with a value where declaration would throw: first whether the classification allows a
// restore at all, then which destination takes the id. The classification has to come first, or an
// excluded source could be given a destination by its prefix alone.
RecoveryRecordCompatibility compatibility(std::string_view sourceId) {
    std::optional<RecoveryClassification> classification;
    try {
        classification = declaration(sourceId).classification();
    } catch (const RecoveryContractError&) {
        // An ambiguous id ends here too and is reported as unclassified.
        return RecoveryRecordCompatibility::refused(RecoveryRestoreRefusalReason::unclassifiedSource);
    }
    // Passing this test is not yet an admission: a projectRootAuthorized source, like any other,
    // still needs one of the destinations below.
    if (*classification != RecoveryClassification::rewrapOnRestore && *classification != RecoveryClassification::projectRootAuthorized) {
        return RecoveryRecordCompatibility::refused(RecoveryRestoreRefusalReason::classificationExcludesRestore);
    }
    // The prefix alone is not enough: an id that names no known registry falls through to the
    // checks below and is not given a registry file.
    if (sourceId.starts_with(RecoveryRegistry::sourceIdPrefix) && RecoveryRegistry::kind(sourceId)) {
        return RecoveryRecordCompatibility::admitted(RecoveryRestoreDestinationKind::registryFile);
    }
    if (sourceId.starts_with(RecoveryProjectKeyDeclaration::sourceIdPrefix)) {
        return RecoveryRecordCompatibility::admitted(RecoveryRestoreDestinationKind::projectKey);
    }
    const auto& accounts = rewrapOperatorKeychainAccounts();
    // The map's keys are std::string and its default comparison takes no string_view, hence the
    // conversion.
    if (accounts.find(std::string(sourceId)) != accounts.end()) {
        return RecoveryRecordCompatibility::admitted(RecoveryRestoreDestinationKind::operatorCredential);
    }
    // Reached by an id whose classification allows a restore but which none of the three
    // destinations takes.
    return RecoveryRecordCompatibility::refused(RecoveryRestoreRefusalReason::noRestoreDestination);
}

// Only the exclusion by classification is a normal answer here: vt:cloudflare-api-token gives
// excluded, while an id without a row, or one without a destination, throws. Callers that must not
// throw on such ids use compatibility.
RecoveryRestoreDestinationKind destinationKind(std::string_view sourceId) {
    const RecoveryRecordCompatibility answer = compatibility(sourceId);
    if (const auto kind = answer.destinationKind()) return *kind;
    // Reading the reason without a test relies on an answer holding a reason whenever it holds no
    // destination kind.
    const RecoveryRestoreRefusalReason reason = *answer.refusalReason();
    if (reason == RecoveryRestoreRefusalReason::classificationExcludesRestore) return RecoveryRestoreDestinationKind::excluded;
    throw RecoveryContractError::invalid("Recovery source is incompatible with this build (" + std::string(rawValue(reason)) + ")");
}

// Gives the account only for operator credentials that are re-wrapped. vt:release-signing gives
// operator:release:signing-key; dynamic:registry/groups is rewrapOnRestore as well but has no
// account, so it throws. An id without a row throws earlier, from declaration, with a different
// sentence.
std::string restorationKeychainAccount(std::string_view sourceId) {
    const RecoverySourceDeclaration row = declaration(sourceId);
    if (row.classification() == RecoveryClassification::rewrapOnRestore) {
        const auto& accounts = rewrapOperatorKeychainAccounts();
        const auto found = accounts.find(std::string(sourceId));
        if (found != accounts.end()) return found->second;
    }
    throw RecoveryContractError::invalid("Recovery source has no direct key store restoration destination");
}

// Checks the given operator ids against the built-in rows and then the rows against their
// accounts, and throws at the first check that fails. The given ids may come in any order.
void validateCompleteness(const std::vector<std::string>& operatorSourceIds) {
    std::vector<std::string> catalogIds;
    for (const RecoverySourceDeclaration& row : operatorSources()) catalogIds.push_back(row.sourceId());
    std::vector<std::string> givenIds = operatorSourceIds;
    std::stable_sort(givenIds.begin(), givenIds.end(), Unicode::nfcScalarsLess);

    // The sizes are compared first because std::equal reads as many given ids as the catalog has.
    // Comparing lists and not sets also catches an id given twice.
    const bool sameLists = catalogIds.size() == givenIds.size() &&
                           std::equal(catalogIds.begin(), catalogIds.end(), givenIds.begin(),
                                      [](const std::string& a, const std::string& b) { return Unicode::compareNFCScalars(a, b) == 0; });
    if (!sameLists) {
        // Sets serve only to word the message. They drop repeats, so when the sole difference is a
        // repeated id, both the missing and the extra list come out empty.
        const TextSet catalogSet(catalogIds.begin(), catalogIds.end());
        const TextSet givenSet(givenIds.begin(), givenIds.end());
        std::string missing;
        std::string extra;
        auto append = [](std::string& list, const std::string& id) {
            if (!list.empty()) list += ",";
            list += id;
        };
        for (const std::string& id : catalogSet) {
            if (!givenSet.contains(id)) append(missing, id);
        }
        for (const std::string& id : givenSet) {
            if (!catalogSet.contains(id)) append(extra, id);
        }
        throw RecoveryContractError::invalid("Recovery classification is incomplete (missing: " + missing + "; extra: " + extra + ")");
    }

    // Compares in both directions: a rewrapOnRestore row without an account would have nowhere to
    // be restored to, and an account on any other row would contradict its classification. Giving
    // vt:npm-publish-token an account, for example, would make the account set larger and throw.
    TextSet rewrapIds;
    for (const RecoverySourceDeclaration& row : operatorSources()) {
        if (row.classification() == RecoveryClassification::rewrapOnRestore) rewrapIds.insert(row.sourceId());
    }
    TextSet accountIds;
    for (const auto& [id, account] : rewrapOperatorKeychainAccounts()) accountIds.insert(id);
    if (rewrapIds != accountIds) throw RecoveryContractError::invalid("Recovery key store destinations are incomplete or over-broad");

    (void)document().canonicalData();
}

}  // namespace vantle::RecoveryClassificationCatalog
