#include "Vantle/Assist/AssistProvisioner.h"

#include "Vantle/Assist/AssistStoreFileLock.h"
#include "Vantle/Assist/AssistStoreFolder.h"
#include "Vantle/Assist/AssistTrustFolder.h"
#include "Vantle/Assist/AssistError.h"
#include "VantlePlatform/Net/LoopbackProbe.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/SshKeyEncoding.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vantle {

namespace {

constexpr std::string_view tagPrefix = "# vantle-assist=";
constexpr std::string_view markerPrefix = "# vantle-assist ";

// The key types the embedded server verifies.
constexpr std::array<std::string_view, 5> acceptedKeyTypes{"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                                           "ecdsa-sha2-nistp521", "ssh-rsa"};

bool isLineWhite(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view text) noexcept {
    while (!text.empty() && isLineWhite(text.front())) text.remove_prefix(1);
    while (!text.empty() && isLineWhite(text.back())) text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t index = 0;
    while (index < text.size()) {
        while (index < text.size() && text[index] == ' ') ++index;
        const std::size_t start = index;
        while (index < text.size() && text[index] != ' ') ++index;
        if (index > start) result.push_back(text.substr(start, index - start));
    }
    return result;
}

std::optional<std::string> readTextIfExists(const AssistTrustFolder::Open& folder) {
    const std::optional<Bytes> bytes = folder.read(AssistProvisioner::fileName, AssistStoreFolder::maximumFileBytes);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::string readText(const AssistTrustFolder& place) {
    const std::optional<AssistTrustFolder::Open> folder = place.openIfExists();
    if (!folder) return std::string();
    return readTextIfExists(*folder).value_or(std::string());
}

void writeText(const AssistTrustFolder::Open& folder, const std::string& text) {
    folder.write(AssistProvisioner::fileName, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

bool isValidGrantIdentifier(std::string_view text) noexcept {
    if (text.empty() || text.size() > 128) return false;
    for (char c : text) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

AssistProvisioner::AssistProvisioner() : folder_(AssistTrustFolder::assist()), directory_(folder_.path()) {}
AssistProvisioner::AssistProvisioner(std::filesystem::path directory)
    : folder_(AssistTrustFolder::assist(std::move(directory))), directory_(folder_.path()) {}

std::optional<std::string> AssistProvisioner::normalizedKeyLine(std::string_view publicKey) {
    const std::string_view line = trimmed(publicKey);
    // No control character inside: a line break would start a line of its own, untagged and
    // unrestricted; a tab or NUL has no place in a key line either.
    for (unsigned char c : line)
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    const std::vector<std::string_view> parts = words(line);
    if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
    bool typeAccepted = false;
    for (std::string_view type : acceptedKeyTypes) typeAccepted = typeAccepted || parts[0] == type;
    // An options prefix ("command=...", "from=...") never starts with a key type, so it ends here.
    if (!typeAccepted) return std::nullopt;
    // The whole key is read here, as the embedded server will read it: a key it cannot load would
    // otherwise be approved and then stop the server's configuration for every grant.
    const std::optional<Bytes> body = Base64::decode(parts[1]);
    if (!body || !SshKeyEncoding::isWholePublicKeyBlob(*body, parts[0])) return std::nullopt;
    if (parts.size() == 3) {
        for (unsigned char c : parts[2])
            if (c > 0x7e) return std::nullopt;
    }
    std::string normalized(parts[0]);
    normalized += ' ';
    normalized += parts[1];
    if (parts.size() == 3) {
        normalized += ' ';
        normalized += parts[2];
    }
    return normalized;
}

bool AssistProvisioner::carriesTag(std::string_view line, std::string_view grantId) noexcept {
    if (grantId.empty()) return false;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = line.find(tagPrefix, from);
        if (at == std::string_view::npos) return false;
        const std::size_t idStart = at + tagPrefix.size();
        if (line.substr(idStart, grantId.size()) == grantId) {
            const std::size_t after = idStart + grantId.size();
            if (after == line.size() || line[after] == ' ' || line[after] == '\t' || line[after] == '\r') return true;
        }
        from = at + 1;
    }
}

std::string AssistProvisioner::strip(std::string_view grantId, std::string_view text) {
    const std::string marker = std::string(markerPrefix) + std::string(grantId);
    std::string result;
    result.reserve(text.size());
    bool first = true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const bool isMarker = line == marker || (line.size() == marker.size() + 1 && line.starts_with(marker) && line.back() == '\r');
        if (!isMarker && !carriesTag(line, grantId)) {
            if (!first) result += '\n';
            result += line;
            first = false;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return result;
}

void AssistProvisioner::installAuthorizedKey(std::string_view publicKey, std::string_view grantId) const {
    if (!isValidGrantIdentifier(grantId)) throw AssistError::invalid(std::string(invalidGrantIdMessage));
    const std::optional<std::string> key = normalizedKeyLine(publicKey);
    if (!key) throw AssistError::invalid(std::string(malformedKeyMessage));
    const std::string id(grantId);
    const std::string block = std::string(markerPrefix) + id + "\nrestrict,pty " + *key + " " + std::string(tagPrefix) + id + "\n";
    const AssistTrustFolder::Open folder = folder_.open();
    AssistStoreFileLock::withExclusiveLock(folder, lockName, [&] {
        std::string text = strip(grantId, readTextIfExists(folder).value_or(std::string()));
        // A last line without its line feed would otherwise run into the marker.
        if (!text.empty() && text.back() != '\n') text += '\n';
        writeText(folder, text + block);
    });
}

void AssistProvisioner::removeAuthorizedKey(std::string_view grantId) const {
    const std::optional<AssistTrustFolder::Open> existing = folder_.openIfExists();
    if (!existing || !existing->entry(fileName)) return;
    const AssistTrustFolder::Open folder = folder_.open();
    AssistStoreFileLock::withExclusiveLock(folder, lockName, [&] {
        const std::optional<std::string> text = readTextIfExists(folder);
        if (!text) return;
        writeText(folder, strip(grantId, *text));
    });
}

bool AssistProvisioner::hasAuthorizedKey(std::string_view grantId) const noexcept {
    try {
        const std::string text = readText(folder_);
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = text.find('\n', start);
            const std::string_view line = std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (carriesTag(line, grantId)) return true;
            if (end == std::string::npos) return false;
            start = end + 1;
        }
    } catch (...) {
        return false;
    }
}

bool AssistProvisioner::isOwnDocument(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return false;
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    if (lines.size() % 2 != 0) return false;
    constexpr std::string_view keyPrefix = "restrict,pty ";
    for (std::size_t index = 0; index < lines.size(); index += 2) {
        const std::string_view marker = lines[index];
        const std::string_view keyLine = lines[index + 1];
        if (!marker.starts_with(markerPrefix)) return false;
        const std::string_view id = marker.substr(markerPrefix.size());
        if (!isValidGrantIdentifier(id)) return false;
        const std::string tag = " " + std::string(tagPrefix) + std::string(id);
        if (!keyLine.starts_with(keyPrefix) || !keyLine.ends_with(tag) || keyLine.size() < keyPrefix.size() + tag.size()) return false;
        const std::string_view key = keyLine.substr(keyPrefix.size(), keyLine.size() - keyPrefix.size() - tag.size());
        const std::optional<std::string> normalized = normalizedKeyLine(key);
        if (!normalized || *normalized != key) return false;
    }
    return true;
}

std::string AssistProvisioner::contents() const { return readText(folder_); }

bool AssistProvisioner::isRemoteLoginOn() noexcept { return LoopbackProbe::acceptsConnection(22, std::chrono::seconds(1)); }

}  // namespace vantle
