#pragma once

// The assist server's configuration, read as text lines from standard input (its only input):
// where to listen, the keys it admits and the grant each stands for, the host-key seed, the
// sftp-server program and the rekey byte limit. The first fault refuses the whole configuration;
// nothing of a refused one is ever served.

#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantle::assistd {

struct AuthorizedKey {
    std::string id;
    // Before the checks the whole public-key line; after them its second word, the base64 of the
    // key's wire encoding, exactly as written (offered keys are matched against this text).
    std::string key;
};

struct SftpUnset {};
struct SftpDisabled {};
using SftpSetting = std::variant<SftpUnset, SftpDisabled, std::string>;

struct ServerConfig {
    std::string listenAddress = "127.0.0.1:0";
    std::vector<AuthorizedKey> keys;
    std::optional<SecretBytes> hostKeySeed;
    SftpSetting sftp = SftpUnset{};
    std::optional<std::uint64_t> rekeyBytes;
};

// Standard input as the configuration reader and then the end-of-input watcher see it: one
// buffer, so that nothing the reader took in ahead is lost to the watcher.
class StandardInput {
public:
    // One line without its line feed (and a carriage return before it); nothing at the end of
    // input. Throws SystemError when the read fails.
    std::optional<std::string> readLine();
    // Reads and discards until the end of input or a failure.
    void drainToEnd();

private:
    int next();  // a byte, -1 at the end of input
    std::uint8_t buffer_[4096] = {};
    std::size_t at_ = 0;
    std::size_t size_ = 0;
};

// Reads up to "end" or the end of input; the configuration, or the refusal's sentence.
std::variant<ServerConfig, std::string> readConfiguration(StandardInput& input);
// The checks that follow the terminator; the refusal's sentence, or nothing when the keys pass
// (each entry's key then holds its base64 word).
std::optional<std::string> checkKeys(ServerConfig& config);
// The sftp-server program to run: as configured, none when disabled, else the first of the
// usual places that holds a regular file.
std::optional<std::string> resolveSftpServer(const SftpSetting& setting);

// The command text the client sent, as UTF-8 with each invalid sequence replaced by U+FFFD.
std::string repairedUTF8(std::string_view bytes);

}  // namespace vantle::assistd
