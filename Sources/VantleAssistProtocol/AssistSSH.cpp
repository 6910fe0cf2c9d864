#include "VantleAssistProtocol/AssistSSH.h"

#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Text/JoinedText.h"
#include "VantlePlatform/Text/UnicodeProperties.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace vantle::AssistSSH {

namespace assistssh_detail {

bool equalTexts(std::string_view a, std::string_view b) { return Unicode::canonicallyEquivalent(a, b); }

// The canonical form of the lower-cased text, for the comparisons of pick.
std::string folded(std::string_view text) { return Unicode::nfc(Unicode::lowercased(text)); }

bool isPlainWord(std::string_view word) {
    if (word.empty()) return false;
    return std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("@+=:,./-_").find(c) != std::string_view::npos;
    });
}

// A word the shell reads back as exactly itself.
std::string shellWord(std::string_view word) {
    if (isPlainWord(word)) return std::string(word);
    std::string out = "'";
    for (const char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    out += "'";
    return out;
}

std::string doublingPercent(std::string_view text) {
    std::string out;
    for (const char c : text) {
        out.push_back(c);
        if (c == '%') out.push_back('%');
    }
    return out;
}

std::vector<std::string> displayNames(const std::vector<Grant>& grants) {
    std::vector<std::string> names;
    for (const auto& grant : grants) names.push_back(grant.responderDisplayName);
    return names;
}

}  // namespace assistssh_detail

std::string Grant::endpoint() const { return sshHost + ":" + std::to_string(sshPort) + ":" + localUser; }

SelectionError::SelectionError(Case c, std::string text, std::string query, std::vector<std::string> candidates, std::string displayName)
    : Error(std::move(text)), kind_(c), query_(std::move(query)), candidates_(std::move(candidates)), displayName_(std::move(displayName)) {
}

SelectionError SelectionError::unknownPeer(std::string query, std::vector<std::string> candidates) {
    const std::string list = candidates.empty() ? std::string("none") : joined(candidates, ", ");
    std::string text = "No active grant matches '" + query + "'. Active peers: " + list + ".";
    return SelectionError(Case::unknownPeer, std::move(text), std::move(query), std::move(candidates), {});
}

SelectionError SelectionError::ambiguousPeer(std::string query, std::vector<std::string> candidates) {
    std::string text = "'" + query + "' matches more than one peer: " + joined(candidates, ", ") + ". Use a more specific name.";
    return SelectionError(Case::ambiguousPeer, std::move(text), std::move(query), std::move(candidates), {});
}

SelectionError SelectionError::missingLocalUser(std::string displayName) {
    std::string text = "Grant for " + displayName + " has no localUser; cannot land a session.";
    return SelectionError(Case::missingLocalUser, std::move(text), {}, {}, std::move(displayName));
}

SelectionError SelectionError::noStore() {
    return SelectionError(Case::noStore, "No outbound assist-grant store on this computer. Approve a grant first.", {}, {}, {});
}

SelectionError SelectionError::emptyStore() {
    return SelectionError(Case::emptyStore, "The outbound assist-grant store is empty. Approve a grant first.", {}, {}, {});
}

SelectionError SelectionError::noActiveGrant() {
    return SelectionError(Case::noActiveGrant,
                          "No unexpired outbound assist grant. Presence offline is not this error \xE2\x80\x94 request-access if the "
                          "window ended.",
                          {}, {}, {});
}

SelectionError SelectionError::missingOperatorIdentity() {
    return SelectionError(Case::missingOperatorIdentity,
                          "No operator SSH identity at ~/.ssh/id_ed25519 or ~/.ssh/id_rsa. That public key is what a grant "
                          "installs on the peer.",
                          {}, {}, {});
}

std::optional<Bytes> readStoredGrants() {
    return ProtectedFolder::open(std::filesystem::path(storeFolder)).readOwnPrivateIfExists(storeFileName, maximumStoreBytes);
}

std::vector<Grant> loadGrants(const std::optional<Bytes>& file, BridgeDate now) {
    if (!file) throw SelectionError::noStore();
    const nlohmann::json document = BridgeJSON::decode(ByteView(*file));
    if (!document.is_array()) throw DocumentError(DocumentError::Case::typeMismatch);

    // The whole array is decoded first, so that a malformed element fails the load wherever it is.
    struct Stored {
        Grant grant;
        std::optional<std::string> localUser;
    };
    std::vector<Stored> stored;
    for (const auto& element : document) {
        Stored entry;
        entry.grant.requestId = BridgeJSON::requiredString(element, "requestId");
        entry.grant.responderDisplayName = BridgeJSON::requiredString(element, "responderDisplayName");
        entry.grant.groupDisplayName = BridgeJSON::requiredString(element, "groupDisplayName");
        entry.grant.project = BridgeJSON::optionalString(element, "project");
        entry.grant.expiresAt = BridgeJSON::requiredDate(element, "expiresAt");
        entry.grant.sshHost = BridgeJSON::requiredString(element, "sshHost");
        entry.grant.sshPort = BridgeJSON::requiredInteger(element, "sshPort");
        entry.localUser = BridgeJSON::optionalString(element, "localUser");
        entry.grant.hostPublicKey = BridgeJSON::optionalString(element, "hostPublicKey");
        stored.push_back(std::move(entry));
    }
    if (stored.empty()) throw SelectionError::emptyStore();

    std::vector<Grant> live;
    for (auto& entry : stored) {
        if (!(entry.grant.expiresAt > now)) continue;
        if (!entry.localUser || entry.localUser->empty()) throw SelectionError::missingLocalUser(entry.grant.responderDisplayName);
        entry.grant.localUser = std::move(*entry.localUser);
        live.push_back(std::move(entry.grant));
    }
    if (live.empty()) throw SelectionError::noActiveGrant();
    return collapse(live);
}

std::vector<Grant> collapse(const std::vector<Grant>& grants) {
    std::vector<Grant> kept;
    std::map<std::string, std::size_t> byEndpoint;  // canonical endpoint -> index in kept
    for (const auto& grant : grants) {
        const auto [at, inserted] = byEndpoint.try_emplace(Unicode::nfc(grant.endpoint()), kept.size());
        if (inserted) {
            kept.push_back(grant);
        } else if (grant.expiresAt > kept[at->second].expiresAt) {
            kept[at->second] = grant;
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Grant& a, const Grant& b) {
        const auto byName = Unicode::compareNFCScalars(a.responderDisplayName, b.responderDisplayName);
        if (byName != 0) return byName < 0;
        return a.requestId < b.requestId;
    });
    return kept;
}

std::vector<Grant> preferringUnsharedPorts(const std::vector<Grant>& candidates, const std::vector<Grant>& all) {
    using assistssh_detail::equalTexts;
    std::vector<Grant> unshared;
    for (const auto& candidate : candidates) {
        const bool shared = std::any_of(all.begin(), all.end(), [&](const Grant& other) {
            return equalTexts(other.sshHost, candidate.sshHost) && other.sshPort == candidate.sshPort &&
                   !equalTexts(other.responderDisplayName, candidate.responderDisplayName);
        });
        if (!shared) unshared.push_back(candidate);
    }
    if (unshared.empty()) return candidates;
    return unshared;
}

Grant pick(std::string_view query, const std::vector<Grant>& grants) {
    using namespace assistssh_detail;
    const std::string q = folded(Unicode::trimmingWhitespaceAndNewlines(query));
    if (q.empty()) throw SelectionError::unknownPeer(std::string(query), displayNames(grants));

    struct Folded {
        std::string name;
        std::string account;
    };
    std::vector<Folded> forms;
    for (const auto& grant : grants) forms.push_back({folded(grant.responderDisplayName), folded(grant.localUser)});

    using Test = bool (*)(const Folded&, const std::string&);
    const std::array<Test, 4> stages = {
        [](const Folded& f, const std::string& q) { return f.name == q; },
        [](const Folded& f, const std::string& q) { return f.account == q; },
        [](const Folded& f, const std::string& q) { return f.name.starts_with(q); },
        [](const Folded& f, const std::string& q) { return f.name.find(q) != std::string::npos || f.account.find(q) != std::string::npos; },
    };
    for (const Test test : stages) {
        std::vector<Grant> selected;
        for (std::size_t i = 0; i < grants.size(); ++i) {
            if (test(forms[i], q)) selected.push_back(grants[i]);
        }
        selected = collapse(preferringUnsharedPorts(selected, grants));
        if (selected.size() == 1) return selected.front();
        if (selected.size() > 1) throw SelectionError::ambiguousPeer(std::string(query), displayNames(selected));
    }
    throw SelectionError::unknownPeer(std::string(query), displayNames(grants));
}

Jump jump(const Grant& grant, const std::optional<Bytes>& vsshConfig, std::string_view defaultUser) {
    if (vsshConfig) {
        if (auto parsed = parseVSSH(*vsshConfig); parsed && assistssh_detail::equalTexts(parsed->host, grant.sshHost)) {
            return Jump{parsed->user.empty() ? std::string(defaultUser) : parsed->user, grant.sshHost, parsed->port, parsed->identityFile};
        }
    }
    return Jump{std::string(defaultUser), grant.sshHost, 22, std::nullopt};
}

std::optional<Jump> parseVSSH(ByteView bytes) {
    nlohmann::json document;
    try {
        document = BridgeJSON::decode(bytes);
    } catch (const DocumentError&) {
        return std::nullopt;
    }
    if (!document.is_object()) return std::nullopt;
    const auto host = document.find("host");
    if (host == document.end() || !host->is_string() || host->get_ref<const std::string&>().empty()) return std::nullopt;

    Jump result;
    result.host = host->get<std::string>();
    const auto user = document.find("user");
    result.user =
        user != document.end() && user->is_string() && !user->get_ref<const std::string&>().empty() ? user->get<std::string>() : "root";
    result.port = 22;
    if (const auto port = document.find("port"); port != document.end()) {
        if (port->is_number_integer()) {
            result.port = port->get<std::int64_t>();
        } else if (port->is_number_unsigned()) {
            const auto value = port->get<std::uint64_t>();
            if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                result.port = static_cast<std::int64_t>(value);
        } else if (port->is_number_float()) {
            const double value = port->get<double>();
            // An exact integer value that a signed 64-bit count holds.
            if (std::isfinite(value) && std::trunc(value) == value && value >= -9.2233720368547758e18 && value < 9.2233720368547758e18) {
                result.port = static_cast<std::int64_t>(value);
            }
        }
    }
    if (const auto keyPath = document.find("keyPath"); keyPath != document.end() && keyPath->is_string()) {
        result.identityFile = keyPath->get<std::string>();
    }
    return result;
}

std::optional<std::string> operatorIdentityFile(const std::filesystem::path& home) {
    try {
        const auto folder = HomeFolder::openIfExists(home / ".ssh");
        if (!folder) return std::nullopt;
        for (const std::string_view name : {"id_ed25519", "id_rsa", "id_ecdsa"}) {
            if (folder->isReadableByRealUser(name)) return (home / ".ssh" / std::string(name)).string();
        }
    } catch (const std::exception&) {
        // A .ssh folder that is a link or another user's is no place for the operator's key.
    }
    return std::nullopt;
}

std::filesystem::path knownHostsPath(const Grant& grant, const std::filesystem::path& home) {
    // One "_" per character (scalar) outside the kept set; ill-formed bytes count one each.
    std::string account;
    const auto scalars = Unicode::decodeUTF8(grant.localUser);
    const auto keep = [&](char32_t c) {
        const bool kept =
            (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'.' || c == U'_' || c == U'-';
        account.push_back(kept ? static_cast<char>(c) : '_');
    };
    if (scalars) {
        for (const char32_t c : *scalars) keep(c);
    } else {
        for (const char c : grant.localUser) keep(static_cast<unsigned char>(c) < 0x80 ? static_cast<char32_t>(c) : U'\uFFFD');
    }
    return home / ".ssh" / "vt-assist" / ("known_hosts-" + std::to_string(grant.sshPort) + "-" + account);
}

std::optional<std::string> knownHostsLine(std::int64_t port, std::string_view publicKey) {
    if (publicKey.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) return std::nullopt;
    return "[localhost]:" + std::to_string(port) + " " + std::string(publicKey);
}

std::string controlPath(const std::filesystem::path& home) { return (home / ".ssh" / "controlmasters" / "vt-assist-%C").string(); }

std::vector<std::string> sshArguments(const Recipe& recipe, const std::vector<std::string>& remoteCommand) {
    using namespace assistssh_detail;
    std::vector<std::string> words = {"ssh",
                                      "-o",
                                      "BatchMode=yes",
                                      "-o",
                                      "IdentitiesOnly=yes",
                                      "-o",
                                      "LogLevel=ERROR",
                                      "-p",
                                      std::to_string(recipe.jump.port),
                                      "-W",
                                      "127.0.0.1:" + std::to_string(recipe.grant.sshPort)};
    if (recipe.jump.identityFile) {
        words.push_back("-i");
        words.push_back(*recipe.jump.identityFile);
    }
    words.push_back(recipe.jump.user + "@" + recipe.jump.host);
    std::vector<std::string> quoted;
    for (const auto& word : words) quoted.push_back(shellWord(word));
    const std::string proxyCommand = doublingPercent(joined(quoted, " "));

    std::vector<std::string> arguments = {
        "-o", "ProxyCommand=" + proxyCommand,
        "-p", std::to_string(recipe.grant.sshPort),
        "-i", recipe.operatorIdentityFile,
        "-o", "IdentitiesOnly=yes",
        "-o", "UserKnownHostsFile=" + recipe.knownHostsFile,
        "-o", "GlobalKnownHostsFile=/dev/null",
        "-o", "StrictHostKeyChecking=yes",
        "-o", "BatchMode=yes",
        "-o", "ConnectTimeout=20",
        "-o", "ServerAliveInterval=15",
        "-o", "ControlMaster=auto",
        "-o", "ControlPath=" + recipe.controlPath,
        "-o", "ControlPersist=" + std::string(controlPersist),
        "-o", "LogLevel=ERROR",
        "--", recipe.grant.localUser + "@localhost",
    };
    arguments.insert(arguments.end(), remoteCommand.begin(), remoteCommand.end());
    return arguments;
}

std::string connectHint(std::string_view host, std::int64_t port, std::string_view localUser, const std::optional<std::string>& jumpUser) {
    const std::string user = jumpUser && !jumpUser->empty() ? *jumpUser : std::string("root");
    return "ssh -J " + user + "@" + std::string(host) + " -p " + std::to_string(port) + " " + std::string(localUser) + "@localhost";
}

}  // namespace vantle::AssistSSH
