/*
 * Builds the compiled-in table of operator credentials, answers lookups on it, and turns a pasted
 * secret into the bytes to store. Each entry starts as a Row holding what differs between
 * credentials; credentialOf expands it, deriving the save reason and consent notice from its label
 * and delivery class. The first call to all() builds the table, and the name list and project
 * filters read from it, so they share its order. normalizeForStorage needs no table: the
 * credential's own value kind picks the rule, and a value that breaks it ends in a
 * CredentialError.
 */
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleCredentialProofs/Coordinates/CredentialValueFormat.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Text/PlatformWords.h"

#include <algorithm>

namespace vantle {

std::string_view OperatorCredentialDeliveryClass::label() const noexcept { return rawValue(kind); }

// Only these two cases carry a payload, so the others give an empty list rather than a list
// holding one empty string. The release-signing row, for example, gives {"sign-release-manifest"}.
std::vector<std::string> OperatorCredentialDeliveryClass::identifiers() const {
    if (kind == Case::internalOperation || kind == Case::scopedCapability) return {id};
    return {};
}

// The parameters share their names with the members; inside the parentheses of the initializer
// list the name means the parameter, so each move takes from the argument. The method is fixed to
// GET and the last two optional fields of the probe stay empty.
OperatorScopeProbe::OperatorScopeProbe(std::string id, std::string question, std::string impliesWhenReachable,
                                       std::string impliesWhenUnauthorized, std::string url, std::string headerName,
                                       std::string headerValuePrefix, std::vector<int> successStatuses,
                                       std::vector<int> unauthorizedStatuses)
    : id(std::move(id)), question(std::move(question)), impliesWhenReachable(std::move(impliesWhenReachable)),
      impliesWhenUnauthorized(std::move(impliesWhenUnauthorized)), probe{"GET",
                                                                         std::move(url),
                                                                         std::move(headerName),
                                                                         std::move(headerValuePrefix),
                                                                         std::move(successStatuses),
                                                                         std::move(unauthorizedStatuses),
                                                                         std::nullopt,
                                                                         std::nullopt} {}

// Returns a copy of the first destination whose id matches exactly, or nothing. The overload
// without an argument is a different question: it gives a label to show, not a place to deliver
// to.
std::optional<OperatorTransferDestination> OperatorCredential::destination(std::string_view id) const {
    for (const auto& candidate : transferDestinations) {
        if (candidate.id == id) return candidate;
    }
    return std::nullopt;
}

namespace {

// The opaque rule, in words.
std::string opaqueRule() {
    // The bounds come from the constants of the format, so the sentence follows them if they
    // change. With limits of 20 and 512 it reads "one line of 20 to 512 characters, with no spaces
    // or control characters".
    return "one line of " + std::to_string(CredentialValueFormat::minimumCharacters) + " to " +
           std::to_string(CredentialValueFormat::opaqueMaximumCharacters) + " characters, with no spaces or control characters";
}

// The refusal of an opaque value says the rule it broke.
std::string opaqueRefusal(const std::string& displayLabel) { return "Paste a valid " + displayLabel + ": " + opaqueRule(); }

// Names both accepted forms, because normalizeForStorage refuses an Apple value only after the
// hyphenated form and the opaque rule have both failed.
std::string appleAppSpecificPasswordRefusal() {
    return "Paste the app-specific password exactly as Apple shows it, four groups of four lowercase letters joined by hyphens "
           "(xxxx-xxxx-xxxx-xxxx), or " +
           opaqueRule();
}

bool isStorageWhitespace(char32_t c) noexcept { return CredentialValueFormat::isTrimmedWhiteSpace(c); }

// Zero-width space, non-joiner and joiner, word joiner and byte order mark. They show nothing on
// screen but can come along with copied text, and Unicode does not class them as white space, so
// they need a test of their own.
bool isInvisibleFormat(char32_t c) noexcept { return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF; }

// Written as plain ranges so that the answer does not depend on the locale. A scalar that passes
// is below 128, which the narrowing to one byte in normalizeForStorage relies on.
bool isAsciiAlphanumeric(char32_t c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Holds decoded scalars of a secret and wipes them on every way out.
struct WipedScalars {
    std::u32string scalars;
    // Runs on a return and on a throw alike. The length is in bytes, hence the multiplication: 16
    // scalars are 64 bytes. Only the current contents are covered, so the string must not be
    // resized once it is filled.
    ~WipedScalars() { wipeBytes(scalars.data(), scalars.size() * sizeof(char32_t)); }
};

// The common probe: 200 counts as success, 401 and 403 as unauthorized. Services that do not use
// "Authorization: Bearer" pass their own header name and prefix.
ConnectivityProbe bearerProbe(std::string url, std::string headerName = "Authorization", std::string prefix = "Bearer ") {
    return ConnectivityProbe{"GET", std::move(url), std::move(headerName), std::move(prefix),
                             {200}, {401, 403},     std::nullopt,          std::nullopt};
}

// The defaults describe the ordinary credential: raw reads allowed, opaque value, ingest allowed,
// no probes. A row states only where it differs. Designated initializers must follow declaration
// order, so moving a field here can stop the rows below from compiling.
struct Row {
    std::string name;
    std::optional<std::string> project;
    std::string account;
    std::string displayLabel;
    std::optional<std::string> destinationLabel;
    OperatorCredentialDeliveryClass deliveryClass = OperatorCredentialDeliveryClass::legacyRaw();
    OperatorCredentialValueKind valueKind = OperatorCredentialValueKind::opaque();
    // The opposite of the default in OperatorCredential. credentialOf copies it across, so a row
    // that must not be ingested has to say so.
    bool allowIngest = true;
    std::vector<OperatorTransferDestination> transferDestinations;
    std::optional<ConnectivityProbe> connectivityProbe;
    std::optional<std::string> providerProbe;
    std::vector<OperatorScopeProbe> scopeProbes;
    // Goes only into the legacyRaw consent notice; the other delivery classes build their sentence
    // without it.
    std::string consentReader = "vantle operator read and vantle operator exec";
};

// Takes the row by value so that its vectors and connectivity probe can be moved out at the end.
// displayLabel is copied, not moved, because the texts below still read it.
OperatorCredential credentialOf(Row row) {
    OperatorCredential credential;
    credential.name = row.name;
    credential.project = row.project;
    credential.account = row.account;
    credential.displayLabel = row.displayLabel;
    credential.destinationLabel = row.destinationLabel;
    credential.saveReason = "Save the " + row.displayLabel + " in the operator " + std::string(PlatformWords::keyStore);
    // The notice is what a person agrees to when saving, so its wording has to match what the
    // delivery class permits. There is no default branch: a new class without a case here would
    // get an empty notice.
    switch (row.deliveryClass.kind) {
    case OperatorCredentialDeliveryClass::Case::legacyRaw:
        credential.consentNotice =
            "Storing it lets " + row.consentReader + " hand the " + row.displayLabel + " to operator commands without asking again.";
        break;
    case OperatorCredentialDeliveryClass::Case::destinationBound:
        credential.consentNotice =
            "Storing it lets Vantle deliver the " + row.displayLabel + " only to its declared destination, without asking again.";
        break;
    case OperatorCredentialDeliveryClass::Case::internalOperation:
    case OperatorCredentialDeliveryClass::Case::scopedCapability:
        credential.consentNotice =
            "Storing it lets Vantle use the " + row.displayLabel + " for its own signing operation only; no command can read it.";
        break;
    }
    credential.deliveryClass = row.deliveryClass;
    credential.valueKind = row.valueKind;
    credential.allowIngest = row.allowIngest;
    // Not taken from the row: each credential in the table can be set by hand, including those
    // with allowIngest off.
    credential.allowManualSet = true;
    credential.transferDestinations = std::move(row.transferDestinations);
    credential.connectivityProbe = std::move(row.connectivityProbe);
    credential.providerProbe = row.providerProbe;
    credential.scopeProbes = std::move(row.scopeProbes);
    return credential;
}

// The order of the push_back calls is the table order, which also shows in names() and in the
// message for an unknown name. Keep names unique when adding a row, since credential() stops at
// the first match.
std::vector<OperatorCredential> buildCatalog() {
    using Delivery = OperatorCredentialDeliveryClass;
    using Kind = OperatorCredentialValueKind;
    // Shared shape of the mailbox rows. The value kind makes normalizeForStorage demand exactly 16
    // letters or digits; project stays empty, so these rows count as operator-global, and the
    // delivery class stays legacyRaw.
    const auto mailbox = [](std::string name, std::string account, std::string label, std::string address) {
        Row row;
        row.name = std::move(name);
        row.account = std::move(account);
        row.displayLabel = std::move(label);
        row.valueKind = Kind::googleMailAppPassword(std::move(address));
        row.allowIngest = false;
        return row;
    };
    std::vector<Row> rows;

    // Operator-global credentials.
    {
        Row row{.name = "cloudflare-api-token", .account = "operator:cloudflare:api-token", .displayLabel = "Cloudflare API token"};
        row.connectivityProbe = bearerProbe("https://api.cloudflare.com/client/v4/user/tokens/verify");
        // A token can verify and still lack a permission, so each permission is asked about with
        // its own request. For the first probe, 200 stands for "zone:read" and 401 or 403 for "no
        // zone access".
        row.scopeProbes = {
            OperatorScopeProbe("zones-read", "Can it list the account's zones?", "zone:read", "no zone access",
                               "https://api.cloudflare.com/client/v4/zones", "Authorization", "Bearer ", {200}, {401, 403}),
            OperatorScopeProbe("accounts-read", "Can it read the account?", "account:read", "no account access",
                               "https://api.cloudflare.com/client/v4/accounts", "Authorization", "Bearer ", {200}, {401, 403}),
            OperatorScopeProbe("workers-read", "Can it list Workers scripts?", "workers:read", "no Workers access",
                               "https://api.cloudflare.com/client/v4/accounts/brassfield/workers/scripts", "Authorization", "Bearer ",
                               {200}, {401, 403}),
        };
        rows.push_back(std::move(row));
    }
    {
        Row row{.name = "github-operator-token", .account = "operator:github:token", .displayLabel = "GitHub operator token"};
        row.connectivityProbe = bearerProbe("https://api.github.com/user");
        row.scopeProbes = {OperatorScopeProbe("org-members-read", "Can it read the organisation's members?", "read:org",
                                              "no organisation access", "https://api.github.com/orgs/brassfield/members", "Authorization",
                                              "Bearer ", {200}, {401, 403})};
        rows.push_back(std::move(row));
    }
    rows.push_back(Row{.name = "hetzner-cloud-token",
                       .account = "operator:hetzner:cloud-token",
                       .displayLabel = "Hetzner Cloud API token",
                       .connectivityProbe = bearerProbe("https://api.hetzner.cloud/v1/servers")});
    rows.push_back(Row{.name = "digitalocean-api-token",
                       .account = "operator:digitalocean:api-token",
                       .displayLabel = "DigitalOcean API token",
                       .connectivityProbe = bearerProbe("https://api.digitalocean.com/v2/account")});
    rows.push_back(Row{.name = "npm-publish-token",
                       .account = "operator:npm:publish-token",
                       .displayLabel = "npm publish token",
                       .connectivityProbe = bearerProbe("https://registry.npmjs.org/-/whoami")});
    rows.push_back(Row{.name = "sentry-auth-token", .account = "operator:sentry:auth-token", .displayLabel = "Sentry auth token"});
    rows.push_back(Row{.name = "resend-api-key",
                       .account = "operator:resend:api-key",
                       .displayLabel = "Resend API key",
                       .connectivityProbe = bearerProbe("https://api.resend.com/domains")});
    rows.push_back(Row{.name = "stripe-operator-key",
                       .account = "operator:stripe:restricted-key",
                       .displayLabel = "Stripe restricted key",
                       .connectivityProbe = bearerProbe("https://api.stripe.com/v1/balance")});
    rows.push_back(Row{.name = "tailscale-api-key",
                       .account = "operator:tailscale:api-key",
                       .displayLabel = "Tailscale API key",
                       .connectivityProbe = bearerProbe("https://api.tailscale.com/api/v2/tailnet/-/devices")});
    // Has a named provider probe in place of a bearer request. Because destinationLabel is set,
    // destination() gives "Backblaze B2 off-site bucket" and not the display label.
    rows.push_back(Row{.name = "backblaze-application-key",
                       .account = "operator:backblaze:application-key",
                       .displayLabel = "Backblaze application key",
                       .destinationLabel = "Backblaze B2 off-site bucket",
                       .providerProbe = "backblaze"});
    // allowsInternalOperation is true for this row only when asked with the same operation id, and
    // allowsLegacyRawRead is false. The constant from the header keeps the id here and at its
    // users the same.
    rows.push_back(
        Row{.name = "release-signing",
            .account = "operator:release:signing-key",
            .displayLabel = "release manifest signing key",
            .deliveryClass = Delivery::internalOperation(std::string(OperatorCredentialInternalOperation::releaseManifestSigning)),
            .allowIngest = false});
    rows.push_back(mailbox("mailbox-ops-app-password", "operator:mailbox:ops", "ops mailbox app password", "ops@brassfield.example"));
    rows.push_back(
        mailbox("mailbox-alerts-app-password", "operator:mailbox:alerts", "alerts mailbox app password", "alerts@brassfield.example"));
    rows.push_back(
        mailbox("mailbox-billing-app-password", "operator:mailbox:billing", "billing mailbox app password", "billing@brassfield.example"));
    rows.push_back(
        mailbox("mailbox-support-app-password", "operator:mailbox:support", "support mailbox app password", "support@brassfield.example"));
    // Needs its own value kind: the form Apple shows has 19 characters, one too few for the opaque
    // rule.
    rows.push_back(Row{.name = "apple-notary-password",
                       .account = "operator:apple:notary-password",
                       .displayLabel = "Apple notary service password",
                       .valueKind = OperatorCredentialValueKind::appleAppSpecificPassword(),
                       .allowIngest = false});

    // Project credentials: two for each of seven projects.
    rows.push_back(Row{.name = "corbel-deploy-token",
                       .project = "corbel",
                       .account = "operator:corbel:deploy:token",
                       .displayLabel = "Corbel deploy token"});
    {
        Row row{.name = "corbel-backup-passphrase",
                .project = "corbel",
                .account = "operator:corbel:backup:passphrase",
                .displayLabel = "Corbel backup passphrase",
                .destinationLabel = "Corbel backup vault"};
        // Turns off allowsLegacyRawRead and selects the consent notice that speaks of the declared
        // destination only.
        row.deliveryClass = Delivery::destinationBound();
        row.allowIngest = false;
        // "backup-vault" is the id that destination(id) looks for. The command is a list with the
        // program first and one argument per element; it holds no secret, as the value is meant
        // for standard input. The path stays empty because it belongs to the file kind.
        row.transferDestinations = {OperatorTransferDestination{"backup-vault",
                                                                {OperatorTransferDestination::Kind::Case::stdinCommand,
                                                                 {},
                                                                 {"/usr/local/bin/corbel-backup", "vault", "import-passphrase", "--stdin"}},
                                                                "Corbel backup vault key slot"}};
        rows.push_back(std::move(row));
    }
    rows.push_back(Row{.name = "quillmark-web-vercel-token",
                       .project = "quillmark-web",
                       .account = "operator:quillmark-web:vercel:token",
                       .displayLabel = "Vercel token for quillmark-web",
                       .connectivityProbe = bearerProbe("https://api.vercel.com/v2/user")});
    rows.push_back(Row{.name = "quillmark-web-analytics-key",
                       .project = "quillmark-web",
                       .account = "operator:quillmark-web:analytics:key",
                       .displayLabel = "analytics key for quillmark-web"});
    {
        Row row{.name = "tollhouse-state-key",
                .project = "tollhouse",
                .account = "operator:tollhouse:state:key",
                .displayLabel = "Tollhouse state encryption key",
                .destinationLabel = "Tollhouse state store"};
        row.deliveryClass = Delivery::destinationBound();
        row.allowIngest = false;
        row.transferDestinations = {OperatorTransferDestination{
            "state-store",
            {OperatorTransferDestination::Kind::Case::stdinCommand, {}, {"/usr/local/bin/tollhouse", "state", "import-key", "--stdin"}},
            "Tollhouse state store key"}};
        rows.push_back(std::move(row));
    }
    // destinationLabel alone changes only the text destination() returns. With no transfer
    // destination declared and the default delivery class, this remains a raw-readable credential.
    rows.push_back(Row{.name = "tollhouse-registry-token",
                       .project = "tollhouse",
                       .account = "operator:tollhouse:registry:token",
                       .displayLabel = "Tollhouse container registry token",
                       .destinationLabel = "Tollhouse container registry"});
    rows.push_back(Row{.name = "ledgerline-plaid-secret",
                       .project = "ledgerline",
                       .account = "operator:ledgerline:plaid:secret",
                       .displayLabel = "Ledgerline Plaid secret"});
    // Ingest and delivery are separate settings: this row refuses ingest, yet allowsLegacyRawRead
    // is still true for it.
    rows.push_back(Row{.name = "ledgerline-webhook-secret",
                       .project = "ledgerline",
                       .account = "operator:ledgerline:webhook:secret",
                       .displayLabel = "Ledgerline webhook secret",
                       .allowIngest = false});
    rows.push_back(Row{.name = "beacon-pagerduty-token",
                       .project = "beacon",
                       .account = "operator:beacon:pagerduty:token",
                       .displayLabel = "Beacon PagerDuty token",
                       .connectivityProbe = bearerProbe("https://api.pagerduty.com/abilities", "Authorization", "Token token=")});
    rows.push_back(Row{.name = "beacon-statuspage-key",
                       .project = "beacon",
                       .account = "operator:beacon:statuspage:key",
                       .displayLabel = "Beacon Statuspage API key",
                       .connectivityProbe = bearerProbe("https://api.statuspage.io/v1/pages", "Authorization", "OAuth ")});
    rows.push_back(Row{.name = "inkwell-openai-key",
                       .project = "inkwell",
                       .account = "operator:inkwell:openai:key",
                       .displayLabel = "Inkwell OpenAI API key",
                       .connectivityProbe = bearerProbe("https://api.openai.com/v1/models")});
    // The key travels bare in its own header, so the prefix must be given as empty; leaving it out
    // would put "Bearer " in front of the key.
    rows.push_back(Row{.name = "inkwell-anthropic-key",
                       .project = "inkwell",
                       .account = "operator:inkwell:anthropic:key",
                       .displayLabel = "Inkwell Anthropic API key",
                       .connectivityProbe = bearerProbe("https://api.anthropic.com/v1/models", "x-api-key", "")});
    rows.push_back(Row{.name = "atrium-mapbox-token",
                       .project = "atrium",
                       .account = "operator:atrium:mapbox:token",
                       .displayLabel = "Atrium Mapbox token"});
    rows.push_back(Row{.name = "atrium-twilio-token",
                       .project = "atrium",
                       .account = "operator:atrium:twilio:token",
                       .displayLabel = "Atrium Twilio auth token"});

    std::vector<OperatorCredential> credentials;
    credentials.reserve(rows.size());
    // Each row is moved from, so rows must not be read after this loop.
    for (auto& row : rows) credentials.push_back(credentialOf(std::move(row)));
    return credentials;
}

}  // namespace

// Decoding comes first for each value kind, so bytes that are not UTF-8 are refused before any
// rule is tried, with the message that fits the kind. After that the Apple, Google and opaque
// rules each end in their own return or throw.
SecretBytes OperatorCredential::normalizeForStorage(ByteView pasted) const {
    // A view of the caller's bytes, not a copy, so there is nothing extra to wipe; it is valid
    // only as long as pasted is.
    const std::string_view text(reinterpret_cast<const char*>(pasted.data()), pasted.size());
    WipedScalars decoded;
    if (auto scalars = Unicode::decodeUTF8(text)) {
        // Swapping hands the decoded buffer over to WipedScalars. A copy would leave a second one
        // that its destructor does not reach.
        decoded.scalars.swap(*scalars);
    } else if (valueKind.kind == OperatorCredentialValueKind::Case::googleMailAppPassword) {
        throw CredentialError::invalid(
            "Paste the 16-character Google App Password exactly as Google provides it; grouped spaces are accepted");
    } else if (valueKind.kind == OperatorCredentialValueKind::Case::appleAppSpecificPassword) {
        throw CredentialError::invalid(appleAppSpecificPasswordRefusal());
    } else {
        throw CredentialError::invalid(opaqueRefusal(displayLabel));
    }
    const std::u32string& scalars = decoded.scalars;

    if (valueKind.kind == OperatorCredentialValueKind::Case::appleAppSpecificPassword) {
        // Trimmed at both ends; inside, exactly Apple's form. Any other value takes the opaque
        // rule every other credential has, so that a value that passed it before still does.
        const std::optional<std::string_view> trimmed = CredentialValueFormat::trimmed(text);
        // Four groups of four letters and three hyphens make 19. When there is no trimmed value
        // the flag is false, which also keeps the loop from dereferencing it.
        bool apples = trimmed && trimmed->size() == 19;
        for (std::size_t index = 0; apples && index < 19; ++index) {
            const char c = (*trimmed)[index];
            // The hyphens belong at indexes 4, 9 and 14, which are the ones below 19 that leave 4
            // when divided by 5. In "abcd-efgh-ijkl-mnop", index 4 is a hyphen and index 5 is "e".
            // Testing bytes is enough, since no byte of a multi-byte UTF-8 character equals an
            // ASCII letter or hyphen. The first mismatch ends the loop.
            apples = index % 5 == 4 ? c == '-' : (c >= 'a' && c <= 'z');
        }
        // The hyphens are kept, so all 19 characters are stored.
        if (apples) return SecretBytes(viewOf(*trimmed));
        // "ABCD-efgh-ijkl-mnop" fails the lowercase test and arrives here, where 19 characters are
        // under the opaque minimum, so it is refused. A longer value without spaces can still
        // pass.
        std::optional<std::string> normalized = CredentialValueFormat::opaqueSingleLine().normalize(text);
        if (!normalized) throw CredentialError::invalid(appleAppSpecificPasswordRefusal());
        SecretBytes value(viewOf(*normalized));
        // The std::string holds the secret too and does not clear its memory when destroyed. The
        // wipe must stay after the line that builds value from it.
        wipeBytes(*normalized);
        return value;
    }

    if (valueKind.kind == OperatorCredentialValueKind::Case::googleMailAppPassword) {
        SecretBytes value(16);
        std::size_t count = 0;
        bool valid = true;
        for (char32_t c : scalars) {
            // Skipped anywhere, not only at the ends: "abcd efgh ijkl mnop" has 19 characters and
            // leaves 16.
            if (isStorageWhitespace(c) || isInvisibleFormat(c)) continue;
            // The count is tested before the write, so a 17th letter or digit makes the value
            // invalid instead of landing past the end of the 16-byte buffer.
            if (!isAsciiAlphanumeric(c) || count == 16) {
                valid = false;
                break;
            }
            value[count++] = static_cast<std::uint8_t>(c);
        }
        // The count test catches input that is too short; empty input, or input of spaces alone,
        // arrives here with valid still true and a count of 0.
        if (!valid || count != 16) {
            throw CredentialError::invalid(
                "Paste the 16-character Google App Password exactly as Google provides it; grouped spaces are accepted");
        }
        return value;
    }

    // Works on the original text; for an opaque value the decoded scalars served only to prove
    // that it is UTF-8.
    std::optional<std::string> normalized = CredentialValueFormat::opaqueSingleLine().normalize(text);
    if (!normalized) throw CredentialError::invalid(opaqueRefusal(displayLabel));
    SecretBytes value(viewOf(*normalized));
    wipeBytes(*normalized);
    return value;
}

namespace OperatorCredentialCatalog {

const std::vector<OperatorCredential>& all() {
    // A function-local static is built on the first call, and the language makes that
    // initialization safe across threads. The reference stays good for later calls, so callers may
    // hold on to it.
    static const std::vector<OperatorCredential> table = buildCatalog();
    return table;
}

const std::vector<std::string>& names() {
    // Copied once out of all(), so calling this first builds the catalog as well.
    static const std::vector<std::string> list = [] {
        std::vector<std::string> result;
        for (const auto& credential : all()) result.push_back(credential.name);
        return result;
    }();
    return list;
}

bool contains(std::string_view name) noexcept {
    const auto& list = names();
    // An exact, case-sensitive comparison: "NPM-publish-token" is not found.
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Returns a copy, so changing the result leaves the table as it was. An unknown name throws, with
// the name quoted and the known ones listed in table order; use contains() to ask without an
// exception.
OperatorCredential credential(std::string_view name) {
    for (const auto& row : all()) {
        if (row.name == name) return row;
    }
    std::string message = "Unknown operator credential '" + std::string(name) + "'; expected one of: ";
    bool first = true;
    for (const auto& known : names()) {
        // Puts the separator before each name but the first, so the list neither starts nor ends
        // with a comma.
        if (!first) message += ", ";
        message += known;
        first = false;
    }
    throw CredentialError::invalid(message);
}

std::vector<OperatorCredential> credentials(std::string_view inProject) {
    std::vector<OperatorCredential> result;
    for (const auto& row : all()) {
        // Rows without a project never match, whatever text is passed. "corbel" gives its deploy
        // token and then its backup passphrase; an unknown project gives an empty list, not an
        // error.
        if (row.project && *row.project == inProject) result.push_back(row);
    }
    return result;
}

std::vector<OperatorCredential> operatorGlobal() {
    std::vector<OperatorCredential> result;
    for (const auto& row : all()) {
        // The counterpart of credentials(): a row is either returned here or belongs to exactly
        // one project.
        if (!row.project) result.push_back(row);
    }
    return result;
}

}  // namespace OperatorCredentialCatalog

}  // namespace vantle
