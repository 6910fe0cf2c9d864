/*
 * Gives the tests a working infrastructure-control identity without real hardware, and an
 * authorization request to sign with it. SetUp starts the TPM, the protected state and the device
 * owner, and store() joins the three into an identity store that finds the same key each time it
 * is made. requestFor builds the request as JSON bytes for a given root key id. For an independent
 * look at the stored key, loadStoredKeyWithTools writes it to files and loads it with tpm2-tools
 * through tool(). Classes built on this one must check for a skipped SetUp before they use its
 * members.
 */
#pragma once

// A software TPM, a stand-in protected state for the item store and a scripted device owner: the
// identity store of the infrastructure-control key as a lane would make it, in this process.

#include "Vantle/InfrastructureControl/TPMInfrastructureControlIdentity.h"
#include "VantleInfrastructureProtocol/InfrastructureControlPublicRoot.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "support/DeviceOwner.h"
#include "support/ProtectedStateFixture.h"
#include "support/SoftwareTPM.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>

namespace vantle::testing {

// A request every rule accepts, for the given root: a bundle from base + 1000 to base + 100000 with
// one key.
inline Bytes requestFor(const std::string& rootKid, std::int64_t base = 0) {
    // A fixed scalar, so the bundle's key and its kid are the same in every request; only rootKid
    // and base vary.
    const P256SigningKey signer = P256SigningKey::fromRaw(Bytes(32, 7));
    const InfrastructureControlPublicJWK jwk = infrastructureControlPublicJWK(signer.publicKey().x963Representation());
    const nlohmann::json jwkJSON = {{"crv", jwk.crv}, {"kty", jwk.kty}, {"x", jwk.x}, {"y", jwk.y}};
    // The kid is computed from the JWK itself, so the two agree. With base 0 the key is valid from
    // 500, before the bundle starts at 1000, stops minting at 90000 and expires together with the
    // bundle at 100000.
    const nlohmann::json key = {{"kid", infrastructureControlKeyID(jwk)},
                                {"algorithm", "ES256"},
                                {"jwk", jwkJSON},
                                {"status", "current"},
                                {"notBefore", base + 500},
                                {"mintNotBefore", base + 500},
                                {"mintExpiresAt", base + 90000},
                                {"expiresAt", base + 100000}};
    // The default lifetime of 300 seconds stays within the maximum of 600.
    const nlohmann::json grant = {{"id", "grant-a"},         {"audience", "vault.internal"},
                                  {"subject", "deploy-bot"}, {"caller", {{"kind", "unix-peer"}, {"service", "deployer"}, {"uid", 1000}}},
                                  {"maxTtlSeconds", 600},    {"defaultTtlSeconds", 300},
                                  {"namespaces", {"prod"}},  {"scopes", {"secrets:read"}}};
    const nlohmann::json bundle = {
        {"algorithm", "ES256"},       {"tokenType", "infra-cap+jwt"},   {"generation", 1}, {"notBefore", base + 1000},
        {"expiresAt", base + 100000}, {"issuer", "infra.example:prod"}, {"keys", {key}},   {"grants", {grant}}};
    const nlohmann::json request = {{"schemaVersion", "vantle.infrastructure-control-authorization-request/v1"},
                                    {"authorizationType", "infra-signer-authorization+jws"},
                                    {"authorizationKeyId", rootKid},
                                    {"bundle", bundle}};
    // dump writes the names of an object in sorted order, so equal arguments give equal bytes.
    const std::string text = request.dump();
    return Bytes(text.begin(), text.end());
}

class TPMIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns here and leaves tpm, state and owner null.
        if (!SoftwareTPM::available()) GTEST_SKIP() << "swtpm is not installed (scripts/install-deps)";
        tpm = std::make_unique<SoftwareTPM>();
        state = std::make_unique<ProtectedStateStandIn>();
        owner = std::make_shared<ScriptedDeviceOwner>();
    }

    // Each call makes a new store over the same TPM, stored items and owner, so a key made through
    // one is found by the next. A tcti that is not empty points the store at another TPM.
    InfrastructureControlTPMIdentityStore store(std::string tcti = {}) const {
        return InfrastructureControlTPMIdentityStore(tcti.empty() ? tpm->tcti() : tcti, std::make_shared<KeychainItems>(), owner);
    }

    // A tpm2-tools command against the software TPM, with its transient objects flushed after it
    // (swtpm has no resource manager and few object slots).
    ChildProcess::Result tool(const std::string& name, std::vector<std::string> arguments) const {
        ChildProcessOptions options;
        options.executable = "/usr/bin/" + name;
        options.arguments = std::move(arguments);
        // The command gets just these two variables, so a TCTI set in the caller's environment
        // cannot lead it to another TPM.
        options.environment = {"PATH=/usr/bin:/bin", "TPM2TOOLS_TCTI=" + tpm->tcti()};
        // Relative names such as key.pub and primary.ctx therefore land in the work folder, where
        // the next command finds them.
        options.workingDirectory = work.path();
        ChildProcess::Result result = ChildProcess::run(options, {}, std::chrono::seconds(120));
        // Flushes transient objects, then saved sessions. Contexts already written to files can
        // still be loaded afterwards, and the flushes' own results are dropped so that the caller
        // sees the result of its command.
        for (const char* kind : {"-t", "-s"}) {
            ChildProcessOptions flush = options;
            flush.executable = "/usr/bin/tpm2_flushcontext";
            flush.arguments = {kind};
            (void)ChildProcess::run(flush, {}, std::chrono::seconds(120));
        }
        return result;
    }

    // The stored key's public and private areas as the files tpm2-tools read, and the tools' own
    // primary of the same template under the owner hierarchy.
    void loadStoredKeyWithTools() {
        KeychainItems items;
        const std::optional<SecretBytes> stored =
            items.data(InfrastructureControlTPMIdentityStore::itemService, InfrastructureControlTPMIdentityStore::itemAccount());
        // A failed ASSERT leaves only this function, so a caller has to check for a fatal failure
        // before it uses key.ctx.
        ASSERT_TRUE(stored);
        const TPMKeyBlob blob = TPMKeyBlob::deserialized(ByteView(stored->data(), stored->size()));
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a tool opens it.
        std::ofstream(work.path() / "key.pub", std::ios::binary)
            .write(reinterpret_cast<const char*>(blob.publicArea.data()), static_cast<std::streamsize>(blob.publicArea.size()));
        std::ofstream(work.path() / "key.priv", std::ios::binary)
            .write(reinterpret_cast<const char*>(blob.privateArea.data()), static_cast<std::streamsize>(blob.privateArea.size()));
        // The same template under the same hierarchy seed yields the same primary key. That is why
        // the tools can rebuild the parent; with a different attribute they would get another
        // primary, and the load below would fail.
        auto primary = tool("tpm2_createprimary",
                            {"-C", "o", "-g", "sha256", "-G", "ecc256:null:aes128cfb", "-a",
                             "fixedtpm|fixedparent|sensitivedataorigin|userwithauth|restricted|decrypt|noda", "-c", "primary.ctx"});
        ASSERT_TRUE(primary.status.exited && primary.status.code == 0) << stringOf(primary.standardError);
        auto load = tool("tpm2_load", {"-C", "primary.ctx", "-u", "key.pub", "-r", "key.priv", "-c", "key.ctx"});
        ASSERT_TRUE(load.status.exited && load.status.code == 0) << stringOf(load.standardError);
    }

    // Declared first and so destroyed last, after the TPM and the protected state.
    TemporaryFolder work{"vt-tpm-work"};
    std::unique_ptr<SoftwareTPM> tpm;
    std::unique_ptr<ProtectedStateStandIn> state;
    std::shared_ptr<ScriptedDeviceOwner> owner;
};

}  // namespace vantle::testing
