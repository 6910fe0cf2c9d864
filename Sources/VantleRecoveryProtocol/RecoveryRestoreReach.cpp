/*
 * Builds the sentences that tell a person which operator credentials a restore returns and which
 * it leaves behind, and counts what a finished restore put back. The credential lists start in
 * operatorCredentials, which joins the labels table with the catalog's operator rows; comesBack
 * then splits that list, so a credential lands on exactly one side. The sentence functions name
 * the credentials of one half or the other, and reasons and whatToDo add the advice for those left
 * behind. Lists are rebuilt on each call from the catalog's shared rows. restored and
 * restoredPhrase work on the source ids they are given, without the labels.
 */
#include "VantleRecoveryProtocol/RecoveryRestoreReach.h"

#include "VantlePlatform/Text/PlatformWords.h"
#include "VantleRecoveryProtocol/RecoverySourceCatalog.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vantle::RecoveryRestoreReach {

namespace {

// The operator catalog's label of each operator credential, by source id. Deployment data beside
// the catalog's rows; the recovery catalog consistency tests hold the two catalogs to one label.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> labels = {{
    {"vt:cloudflare-api-token", "Cloudflare API token"},
    {"vt:github-operator-token", "GitHub operator token"},
    {"vt:hetzner-cloud-token", "Hetzner Cloud API token"},
    {"vt:digitalocean-api-token", "DigitalOcean API token"},
    {"vt:npm-publish-token", "npm publish token"},
    {"vt:sentry-auth-token", "Sentry auth token"},
    {"vt:resend-api-key", "Resend API key"},
    {"vt:stripe-operator-key", "Stripe restricted key"},
    {"vt:tailscale-api-key", "Tailscale API key"},
    {"vt:backblaze-application-key", "Backblaze application key"},
    {"vt:release-signing", "release manifest signing key"},
    {"vt:mailbox-ops-app-password", "ops mailbox app password"},
    {"vt:mailbox-alerts-app-password", "alerts mailbox app password"},
    {"vt:mailbox-billing-app-password", "billing mailbox app password"},
    {"vt:mailbox-support-app-password", "support mailbox app password"},
    {"vt:apple-notary-password", "Apple notary service password"},
    {"vt:corbel-deploy-token", "Corbel deploy token"},
    {"vt:corbel-backup-passphrase", "Corbel backup passphrase"},
    {"vt:quillmark-web-vercel-token", "Vercel token for quillmark-web"},
    {"vt:quillmark-web-analytics-key", "analytics key for quillmark-web"},
    {"vt:tollhouse-state-key", "Tollhouse state encryption key"},
    {"vt:tollhouse-registry-token", "Tollhouse container registry token"},
    {"vt:ledgerline-plaid-secret", "Ledgerline Plaid secret"},
    {"vt:ledgerline-webhook-secret", "Ledgerline webhook secret"},
    {"vt:beacon-pagerduty-token", "Beacon PagerDuty token"},
    {"vt:beacon-statuspage-key", "Beacon Statuspage API key"},
    {"vt:inkwell-openai-key", "Inkwell OpenAI API key"},
    {"vt:inkwell-anthropic-key", "Inkwell Anthropic API key"},
    {"vt:atrium-mapbox-token", "Atrium Mapbox token"},
    {"vt:atrium-twilio-token", "Atrium Twilio auth token"},
}};

// The single test behind the split: any classification other than rewrapOnRestore, a newly added
// one included, counts as left behind.
bool comesBack(RecoveryClassification classification) { return classification == RecoveryClassification::rewrapOnRestore; }

// The catalog's operator rows in the order of the labels table (the operator catalog's order);
// a row without a label is named by its source id.
std::vector<OperatorCredential> operatorCredentials() {
    // The catalog keeps its rows sorted by id, so the first pass walks the labels to get the
    // table's order, which the sentences then follow. The Cloudflare token comes first here,
    // although vt:apple-notary-password sorts before it in the catalog.
    std::vector<OperatorCredential> all;
    for (const auto& [sourceId, name] : labels) {
        const auto& rows = RecoveryClassificationCatalog::operatorSources();
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.sourceId() == sourceId; });
        // A label without a catalog row is passed over, so the sentences cannot name a credential
        // the catalog does not have.
        if (row != rows.end()) all.push_back({std::string(sourceId), std::string(name), row->classification()});
    }
    // Second pass, for catalog rows the table lacks: without it such a credential would drop out
    // of the lists and the counts. These come last, in id order.
    for (const RecoverySourceDeclaration& row : RecoveryClassificationCatalog::operatorSources()) {
        if (!label(row.sourceId())) all.push_back({row.sourceId(), row.sourceId(), row.classification()});
    }
    return all;
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& names) {
    // Each separator is put in front of its name, so an empty list gives empty text and a single
    // name stands alone.
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

// Only 1 takes the singular, so 0 reads as a plural. The phrases may carry their verb, as
// "operator credential is" and "operator credentials are" do.
std::string counted(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The left-behind credentials split by why: those an issuer re-issues, those agreed anew with a
// partner, and any other (made anew).
struct Reasons {
    std::vector<std::string> reissued;
    std::vector<std::string> agreedAnew;
    std::vector<std::string> madeAnew;
};

Reasons reasons(const std::vector<OperatorCredential>& credentials) {
    Reasons split;
    for (const OperatorCredential& credential : credentials) {
        // Credentials that come back are dropped here, so a mixed list may be passed in as well.
        if (comesBack(credential.classification)) continue;
        // The last branch takes whatever classification remains, so no left-behind credential goes
        // without advice. The present rows give 21 reissued, 1 agreed anew and none made anew.
        if (credential.classification == RecoveryClassification::issuerRotateOnly)
            split.reissued.push_back(credential.label);
        else if (credential.classification == RecoveryClassification::projectSharedExternal)
            split.agreedAnew.push_back(credential.label);
        else
            split.madeAnew.push_back(credential.label);
    }
    return split;
}

// What to do about each group, one sentence each; `later` for a screen before any restore.
std::string whatToDo(const Reasons& split, bool later) {
    std::string text;
    // The space goes in front of every sentence but the first, so an empty group leaves no gap in
    // the text.
    auto add = [&](const std::string& sentence) { text += (text.empty() ? "" : " ") + sentence; };
    if (!split.reissued.empty()) {
        const bool one = split.reissued.size() == 1;
        // Used only for the later wording, where the clause follows "After a restore, " and so
        // starts in lower case; the other wording opens the sentence and needs its own capitalised
        // text.
        const std::string who = one ? "its issuer must re-issue it" : "each issuer must re-issue its credential";
        add((later ? "After a restore, " + who : (one ? "Its issuer must re-issue it" : "Each issuer must re-issue its credential")) +
            ", and you store it again.");
    }
    if (!split.agreedAnew.empty())
        add("The " + listed(split.agreedAnew) + (split.agreedAnew.size() == 1 ? " is" : " are") +
            " agreed anew with the partner that holds it too.");
    if (!split.madeAnew.empty()) add("The " + listed(split.madeAnew) + (split.madeAnew.size() == 1 ? " is" : " are") + " made anew.");
    return text;
}

}  // namespace

// Ids are compared exactly. The returned view points into the compiled-in table, so it stays valid
// for the whole run.
std::optional<std::string_view> label(std::string_view sourceId) noexcept {
    for (const auto& [id, name] : labels)
        if (id == sourceId) return name;
    return std::nullopt;
}

// The present rows leave 8 of 30 here: the release key, four mailbox passwords, the notary
// password, the Corbel passphrase and the Tollhouse state key.
std::vector<OperatorCredential> operatorCredentialsBack() {
    std::vector<OperatorCredential> back = operatorCredentials();
    std::erase_if(back, [](const OperatorCredential& c) { return !comesBack(c.classification); });
    return back;
}

// The exact complement of operatorCredentialsBack, by the same test, so the two always add up to
// the full list: 8 and 22 of 30 with the present rows.
std::vector<OperatorCredential> operatorCredentialsLeftBehind() {
    std::vector<OperatorCredential> behind = operatorCredentials();
    std::erase_if(behind, [](const OperatorCredential& c) { return comesBack(c.classification); });
    return behind;
}

// The loop runs over the catalog and not over the stored ids, so a repeated stored id gives one
// result and an unknown one gives none.
std::vector<std::string> storedLeftBehind(const std::vector<std::string>& storedSourceIds) {
    std::vector<std::string> ids;
    for (const OperatorCredential& credential : operatorCredentialsLeftBehind())
        if (std::find(storedSourceIds.begin(), storedSourceIds.end(), credential.sourceId) != storedSourceIds.end())
            ids.push_back(credential.sourceId);
    // The loop yields the labels table's order, so the ascending order has to be made here.
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::string comesBackSentence() {
    std::vector<std::string> names;
    for (const OperatorCredential& credential : operatorCredentialsBack()) names.push_back(credential.label);
    // The count and the names come from the same list and cannot disagree. The other kinds are
    // fixed text, so a change to which registries or project keys a restore returns needs a change
    // of this sentence too.
    return "A restore brings back your project keys; your groups, organizations, recipient rosters and root receipts; and the " +
           counted(names.size(), "operator credential", "operator credentials") + " that exist nowhere else: the " + listed(names) + ".";
}

std::string staysBehindSentence() {
    const std::vector<OperatorCredential> behind = operatorCredentialsLeftBehind();
    const Reasons split = reasons(behind);
    std::string text = "The other " + counted(behind.size(), "operator credential is", "operator credentials are") +
                       " never in the backup and stay behind.";
    if (!split.reissued.empty()) {
        // At most three examples; the min keeps the end iterator inside the vector when there are
        // fewer. Now they are the Cloudflare API token, the GitHub operator token and the Hetzner
        // Cloud API token, out of 21.
        const std::vector<std::string> examples(
            split.reissued.begin(), split.reissued.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(3, split.reissued.size())));
        text += " " + std::to_string(split.reissued.size()) + " of them can be re-issued by their issuer (such as the " + listed(examples) +
                "), so they are not copied.";
    }
    return text + " " + whatToDo(split, true);
}

std::optional<std::string> storedLeftBehindSentence(const std::vector<std::string>& storedSourceIds) {
    std::vector<OperatorCredential> stored;
    for (const OperatorCredential& credential : operatorCredentialsLeftBehind())
        if (std::find(storedSourceIds.begin(), storedSourceIds.end(), credential.sourceId) != storedSourceIds.end())
            stored.push_back(credential);
    // Tells the caller to show no sentence at all, since the text below needs at least one name.
    if (stored.empty()) return std::nullopt;
    std::vector<std::string> names;
    for (const OperatorCredential& credential : stored) names.push_back(credential.label);
    return "Stored on " + std::string(PlatformWords::thisComputer) + " and not in the backup, so a restore will not bring " +
           (names.size() == 1 ? "it" : "them") + " back: the " + listed(names) + ".";
}

std::string notBroughtBackSentence() {
    std::vector<std::string> names;
    for (const OperatorCredential& credential : operatorCredentialsLeftBehind()) names.push_back(credential.label);
    // Passing false for later drops "After a restore, ", because this text is read once the
    // restore is done.
    return "Not brought back, because no backup holds them: the " + listed(names) +
           ". Any of them stored on the computer that was backed up is not copied to " + std::string(PlatformWords::thisComputer) + ". " +
           whatToDo(reasons(operatorCredentialsLeftBehind()), false);
}

Restored restored(const std::vector<std::string>& restoredSourceIds) {
    Restored back;
    // Ids are not made unique, so the item count is right only when each restored record is given
    // once.
    for (const std::string& sourceId : restoredSourceIds) {
        // A record this build cannot place is not back, whatever the backup held.
        if (RecoveryClassificationCatalog::compatibility(sourceId).refusalReason()) continue;
        // An id that is no registry counts as an item; registries other than groups and
        // organizations change nothing in the result. For example, vt:release-signing,
        // vt:apple-notary-password and dynamic:registry/groups give 2 items with groups set, which
        // restoredPhrase words as "2 items and its groups".
        const std::optional<RecoveryRegistryKind> registry = RecoveryRegistry::kind(sourceId);
        if (!registry) {
            ++back.items;
        } else if (*registry == RecoveryRegistryKind::groups) {
            back.groups = true;
        } else if (*registry == RecoveryRegistryKind::organizations) {
            back.organizations = true;
        }
    }
    return back;
}

std::string restoredPhrase(const Restored& restored) {
    // This local hides the counted helper inside the function. Zero items still gives a phrase, "0
    // items", with any registries added after it.
    const std::string counted = restored.items == 1 ? "1 item" : std::to_string(restored.items) + " items";
    if (restored.groups && restored.organizations) return counted + ", its groups and organizations";
    if (restored.groups) return counted + " and its groups";
    if (restored.organizations) return counted + " and its organizations";
    return counted;
}

}  // namespace vantle::RecoveryRestoreReach
