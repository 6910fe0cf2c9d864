#pragma once

// Release manifests signed as the release operator signs them: by the openssl tool with the test
// build's release key (test-release-key.pem, whose public half the test build carries), so that
// what the reader accepts is checked against an implementation other than its own.

#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantleUpdateProtocol/ReleaseManifest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vantle::testing {

inline std::filesystem::path testReleaseKeyPath() {
    return std::filesystem::path(VANTLE_SOURCE_DIR) / "tests/VantleUpdateProtocol/test-release-key.pem";
}

inline Bytes runOpenSSLTool(const std::vector<std::string>& arguments, ByteView input = {}) {
    ChildProcessOptions options;
    options.executable = "/usr/bin/openssl";
    options.arguments = arguments;
    options.environment = {"PATH=/usr/bin:/bin"};
    const ChildProcess::Result result = ChildProcess::run(options, input, std::chrono::seconds(30));
    EXPECT_TRUE(result.status.exited && result.status.code == 0)
        << "openssl failed: " << std::string(result.standardError.begin(), result.standardError.end());
    return result.standardOutput;
}

// The 65 X9.63 bytes of the key's public half: the end of its SubjectPublicKeyInfo.
inline Bytes publicX963ByOpenSSL(const std::filesystem::path& key) {
    const Bytes info = runOpenSSLTool({"pkey", "-in", key.string(), "-pubout", "-outform", "DER"});
    if (info.size() < 65) return {};
    return Bytes(info.end() - 65, info.end());
}

// The raw r || s signature openssl makes over the bytes (it writes DER).
inline Bytes signByOpenSSL(const std::filesystem::path& key, ByteView payload) {
    const Bytes der = runOpenSSLTool({"dgst", "-sha256", "-sign", key.string()}, payload);
    return P256SignatureForm::rawFromDER(der).value_or(Bytes{});
}

// A manifest whose signature openssl made with the key, naming the key by `publicKeyId`.
inline ReleaseManifest signedManifest(const std::string& publicKeyId, const std::filesystem::path& key = testReleaseKeyPath(),
                                      std::string platform = std::string(ReleaseManifest::thisPlatform), std::string version = "0.9.200",
                                      std::string sha256 = std::string(64, 'a'), std::string url = "https://releases.example/download") {
    ReleaseManifest manifest{std::string(ReleaseManifest::schema), platform, version, sha256, url, publicKeyId, ""};
    manifest.signature = Base64::encode(signByOpenSSL(key, ReleaseManifest::signingPayload(platform, version, sha256, url)));
    return manifest;
}

}  // namespace vantle::testing
