#include "VantleAssistServer/ServerConfig.h"

#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Process/SftpServerLocation.h"
#include "VantlePlatform/Crypto/SshKeyEncoding.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Text/Unicode.h"

#include <libssh/libssh.h>

#include <cerrno>
#include <filesystem>
#include <set>

namespace vantle::assistd {

namespace {

constexpr std::uint64_t largestRekeyBytes = std::uint64_t{1} << 30;

// The byte length of the Unicode White_Space character that starts at `at`, or 0.
std::size_t whitespaceAt(std::string_view s, std::size_t at) {
    const auto byte = [&](std::size_t i) { return i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0; };
    const std::uint8_t b0 = byte(at);
    if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
    const std::uint8_t b1 = byte(at + 1), b2 = byte(at + 2);
    if (b0 == 0xC2 && (b1 == 0x85 || b1 == 0xA0)) return 2;
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;
    if (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;
    return 0;
}

// The byte length of the White_Space character that ends at `end`, or 0 (valid UTF-8 only).
std::size_t whitespaceEndingAt(std::string_view s, std::size_t end) {
    for (std::size_t length = 1; length <= 3 && length <= end; ++length)
        if (whitespaceAt(s, end - length) == length) return length;
    return 0;
}

std::string_view trimmed(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const std::size_t n = whitespaceAt(s, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = s.size();
    while (end > begin) {
        const std::size_t n = whitespaceEndingAt(s, end);
        if (n == 0) break;
        end -= n;
    }
    return s.substr(begin, end - begin);
}

// Splits at the first White_Space character: the text before it and the trimmed rest.
std::optional<std::pair<std::string_view, std::string_view>> splitAtWhitespace(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (const std::size_t n = whitespaceAt(s, i); n > 0) return std::pair{s.substr(0, i), trimmed(s.substr(i + n))};
        ++i;
    }
    return std::nullopt;
}

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> result;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && whitespaceAt(s, i) > 0) i += whitespaceAt(s, i);
        const std::size_t start = i;
        while (i < s.size() && whitespaceAt(s, i) == 0) ++i;
        if (i > start) result.push_back(s.substr(start, i - start));
    }
    return result;
}

bool isGrantId(std::string_view id) {
    if (id.empty() || id.size() > 128) return false;
    for (const char c : id) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!allowed) return false;
    }
    return true;
}

// Digits with at most one leading "+", fitting 64 bits.
std::optional<std::uint64_t> byteCount(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Why the base64 word is not a key the SSH layer can verify, or nothing when it is one.
std::optional<std::string> keyFault(std::string_view word) {
    const auto blob = Base64::decode(word);
    if (!blob) return "not standard base64";
    const auto type = SshKeyEncoding::keyTypeOfBlob(*blob);
    if (!type) return "truncated key data";
    const ssh_keytypes_e kind = ssh_key_type_from_name(type->c_str());
    switch (kind) {
    case SSH_KEYTYPE_ED25519:
    case SSH_KEYTYPE_ECDSA_P256:
    case SSH_KEYTYPE_ECDSA_P384:
    case SSH_KEYTYPE_ECDSA_P521:
    case SSH_KEYTYPE_RSA: break;
    default: return "unsupported key type " + *type;
    }
    const std::string text(word);
    ssh_key key = nullptr;
    if (ssh_pki_import_pubkey_base64(text.c_str(), kind, &key) != SSH_OK || key == nullptr) return "malformed " + *type + " key data";
    ssh_key_free(key);
    return std::nullopt;
}

}  // namespace

int StandardInput::next() {
    if (at_ == size_) {
        const ssize_t got = Descriptors::readSome(0, buffer_, sizeof buffer_);
        if (got < 0) {
            if (errno == EBADF) return -1;
            throw SystemError(errno, "read", "standard input");
        }
        if (got == 0) return -1;
        at_ = 0;
        size_ = static_cast<std::size_t>(got);
    }
    return buffer_[at_++];
}

std::optional<std::string> StandardInput::readLine() {
    std::string line;
    bool any = false;
    for (;;) {
        const int c = next();
        if (c < 0) break;
        any = true;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    if (!any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void StandardInput::drainToEnd() {
    try {
        while (next() >= 0) {
            at_ = size_;
        }
    } catch (const SystemError&) {
    }
}

std::variant<ServerConfig, std::string> readConfiguration(StandardInput& input) {
    ServerConfig config;
    for (;;) {
        std::optional<std::string> raw;
        try {
            raw = input.readLine();
        } catch (const SystemError& error) {
            return "could not read configuration: " + std::string(error.what());
        }
        if (!raw) break;
        if (!Unicode::isValidUTF8(*raw)) return std::string("could not read configuration: stream did not contain valid UTF-8");
        const std::string_view line = trimmed(*raw);
        if (line.empty() || line.front() == '#') continue;
        if (line == "end") break;
        std::string_view key = line, value;
        if (auto split = splitAtWhitespace(line)) std::tie(key, value) = *split;

        if (key == "bind") {
            config.listenAddress = std::string(value);
        } else if (key == "authorized-key") {
            config.keys.push_back({"key-" + std::to_string(config.keys.size()), std::string(value)});
        } else if (key == "authorized-grant") {
            const auto parts = splitAtWhitespace(value);
            if (!parts) return std::string("authorized-grant requires an id and public key");
            config.keys.push_back({std::string(parts->first), std::string(parts->second)});
        } else if (key == "host-key-seed") {
            if (value.size() != 64) return "host-key-seed must be 64 hex chars, got " + std::to_string(value.size());
            SecretBytes seed(32);
            for (std::size_t i = 0; i < 32; ++i) {
                const int high = Hex::digitValue(value[2 * i]);
                const int low = Hex::digitValue(value[2 * i + 1]);
                if (high < 0 || low < 0) return std::string("host-key-seed is not valid hex");
                seed[i] = static_cast<std::uint8_t>(high * 16 + low);
            }
            config.hostKeySeed = std::move(seed);
        } else if (key == "sftp-server") {
            config.sftp = std::string(value);
        } else if (key == "no-sftp") {
            config.sftp = SftpDisabled{};
        } else if (key == "rekey-bytes") {
            const auto count = byteCount(value);
            if (!count) return std::string("rekey-bytes must be a byte count");
            if (*count > largestRekeyBytes) return std::string("rekey-bytes must be at most 1073741824");
            config.rekeyBytes = count;
        } else {
            return "unknown configuration key " + std::string(key);
        }
    }
    return config;
}

std::optional<std::string> checkKeys(ServerConfig& config) {
    if (config.keys.empty()) return std::string("no authorized-key lines \xE2\x80\x94 refusing to serve an open door");
    std::set<std::string> seen;
    for (AuthorizedKey& entry : config.keys) {
        if (!isGrantId(entry.id))
            return std::string(
                "grant id must be 1\xE2\x80\x93"
                "128 ASCII letters, digits, '-', '_', or '.'");
        if (!seen.insert(entry.id).second) return "duplicate grant id " + entry.id;
        const auto parts = words(entry.key);
        if (parts.size() < 2 || !(parts[0].starts_with("ssh-") || parts[0].starts_with("ecdsa-")))
            return "not an OpenSSH public key line: " + entry.key;
        if (auto fault = keyFault(parts[1])) return "unparseable public key in " + entry.key + ": " + *fault;
        entry.key = std::string(parts[1]);
    }
    return std::nullopt;
}

std::optional<std::string> resolveSftpServer(const SftpSetting& setting) {
    if (const auto* path = std::get_if<std::string>(&setting)) return *path;
    if (std::holds_alternative<SftpDisabled>(setting)) return std::nullopt;
    return SftpServerLocation::find();
}

std::string repairedUTF8(std::string_view bytes) { return Unicode::repairedUTF8(bytes); }

}  // namespace vantle::assistd
