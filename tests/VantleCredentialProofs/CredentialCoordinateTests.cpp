// Credential coordinates (the grammar both ways, each refusal with its sentence, coverage and the
// JSON member), fingerprint references, and fingerprints made under a salt, checked against
// openssl's own HMAC.

#include "VantleCredentialProofs/Coordinates/CredentialCoordinate.h"
#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleCredentialProofs/Coordinates/CredentialFingerprint.h"
#include "VantleCredentialProofs/Coordinates/CredentialFingerprintReference.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "support/GoldenDocument.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace vantle {
namespace {

using Plane = CredentialCoordinate::Plane;

const std::string expectedForms =
    "vt:<name>, config:<namespace>/<key>, settings:<namespace>/<key>, env:<service>/<key>, repo:<repository>/<key>, "
    "provider:<provider>/<key>";
const std::string custodyCoordinateSentence =
    "'custody:' names this computer's device-local project-key store \u2014 a deliberate exclusion from the register grammar, which "
    "keys incidents on estate planes. `credential fingerprint` and `credential compare` accept custody:<project>:<FIELD> directly; "
    "`keys list --json` inventories the plane.";
const std::string custodyReferenceSentence =
    "A 'custody:' reference is custody:<project>:<FIELD> \u2014 this computer's project-key store, the same plane `credential "
    "retire` accepts.";

std::string coordinateRefusal(const std::string& text) {
    try {
        (void)CredentialCoordinate::parse(text);
    } catch (const CredentialError& error) {
        EXPECT_EQ(error.kind(), CredentialError::Case::invalid);
        return error.what();
    }
    return "accepted";
}

TEST(CredentialCoordinate, ParsesEachPlaneAndRendersBack) {
    struct Row {
        const char* text;
        Plane plane;
        const char* scope;
        const char* key;
    };
    const std::vector<Row> rows = {
        {"vt:db-admin", Plane::vt, "", "db-admin"},
        {"env:api/db/URL", Plane::env, "api", "db/URL"},
        {"repo:tools/path:with:colons", Plane::repo, "tools", "path:with:colons"},
        {"config:*/KEY", Plane::config, "*", "KEY"},
        {"settings:ns/a/./b", Plane::settings, "ns", "a/./b"},
        {"provider:stripe/a.../k*", Plane::provider, "stripe", "a.../k*"},
    };
    for (const Row& row : rows) {
        const CredentialCoordinate coordinate = CredentialCoordinate::parse(row.text);
        EXPECT_EQ(coordinate.plane(), row.plane) << row.text;
        EXPECT_EQ(coordinate.scope(), row.scope) << row.text;
        EXPECT_EQ(coordinate.key(), row.key) << row.text;
        EXPECT_EQ(coordinate.rendered(), row.text);
        EXPECT_EQ(CredentialCoordinate::parse(coordinate.rendered()), coordinate);
    }
    EXPECT_EQ(CredentialCoordinate::allForms(), expectedForms);
}

TEST(CredentialCoordinate, RefusesEachBrokenRuleWithItsSentence) {
    const std::string longKey(256, 'k');
    const std::string longScope(128, 's');
    struct Row {
        const char* situation;
        std::string text;
        std::string sentence;
    };
    const std::vector<Row> rows = {
        {"the custody store", "custody:proj:FIELD", custodyCoordinateSentence},
        {"custody without a colon", "custody", "'custody' is not a credential coordinate. Expected one of " + expectedForms},
        {"a plane word in another case", "Config:ns/KEY",
         "'Config:ns/KEY' is not a credential coordinate. Expected one of " + expectedForms},
        {"empty text", "", "'' is not a credential coordinate. Expected one of " + expectedForms},
        {"no slash", "env:api", "A 'env:' coordinate is env:<service>/<key>"},
        {"empty namespace", "config:/KEY", "The namespace in a 'config:' coordinate must be an identifier or '*'"},
        {"scope of 129 characters", "repo:" + longScope + "s/KEY", "The repository in a 'repo:' coordinate must be an identifier or '*'"},
        {"empty key", "config:ns/", "The key in a 'config:' coordinate is empty or uses unsupported characters"},
        {"a space in the key", "env:api/A B", "The key in a 'env:' coordinate is empty or uses unsupported characters"},
        {"key of 257 characters", "provider:p/" + longKey + "k",
         "The key in a 'provider:' coordinate is empty or uses unsupported characters"},
        {"leading slash", "config:ns//b", "The key in a credential coordinate has an empty path component"},
        {"double slash", "config:ns/a//b", "The key in a credential coordinate has an empty path component"},
        {"trailing slash", "config:ns/b/", "The key in a credential coordinate has an empty path component"},
        {"a '..' component", "config:ns/a/../b", "A credential coordinate may not contain a '..' path component"},
        {"a vt name with a slash", "vt:a/b", "An 'vt:' coordinate names one operator credential"},
        {"a vt name that is empty", "vt:", "An 'vt:' coordinate names one operator credential"},
        {"513 characters, custody first", "custody:" + std::string(505, 'x'), "A credential coordinate may be at most 512 characters"},
    };
    for (const Row& row : rows) EXPECT_EQ(coordinateRefusal(row.text), row.sentence) << row.situation;

    EXPECT_EQ(CredentialCoordinate::parse("repo:" + longScope + "/KEY").scope(), longScope);
    EXPECT_EQ(CredentialCoordinate::parse("provider:p/" + longKey).key(), longKey);
    try {
        (void)CredentialCoordinate(Plane::vt, "ns", "name");
        ADD_FAILURE() << "a vt coordinate with a namespace was made";
    } catch (const CredentialError& error) {
        EXPECT_STREQ(error.what(), "An 'vt:' coordinate has no namespace");
    }
}

TEST(CredentialCoordinate, AWildcardCoversEveryScopeOfItsPlaneAndKeyOnly) {
    const CredentialCoordinate wildcard(Plane::config, "*", "KEY");
    EXPECT_TRUE(wildcard.covers(CredentialCoordinate::parse("config:billing/KEY")));
    EXPECT_TRUE(wildcard.covers(wildcard));
    EXPECT_FALSE(wildcard.covers(CredentialCoordinate::parse("config:billing/OTHER")));
    EXPECT_FALSE(wildcard.covers(CredentialCoordinate::parse("settings:billing/KEY")));
    EXPECT_FALSE(CredentialCoordinate::parse("config:billing/KEY").covers(wildcard));
    // A "*" in a key is an ordinary character.
    EXPECT_FALSE(CredentialCoordinate::parse("config:billing/*").covers(CredentialCoordinate::parse("config:billing/KEY")));
}

TEST(CredentialCoordinate, IsOneJSONStringAndAMalformedOneFailsTheDocument) {
    const CredentialCoordinate coordinate = CredentialCoordinate::parse("env:api/db/URL");
    EXPECT_EQ(BridgeJSON::encodeString(CredentialCoordinate::Codec::write(coordinate)), "\"env:api\\/db\\/URL\"");
    EXPECT_EQ(CredentialCoordinate::Codec::read(BridgeJSON::decode(std::string_view(R"({"c":"env:api/db/URL"})")), "c"), coordinate);
    EXPECT_FALSE(CredentialCoordinate::Codec::readOptional(BridgeJSON::decode(std::string_view(R"({"c":null})")), "c"));
    try {
        (void)CredentialCoordinate::Codec::read(BridgeJSON::decode(std::string_view(R"({"c":"config:ns/"})")), "c");
        ADD_FAILURE() << "a malformed coordinate was read";
    } catch (const CredentialError& error) {
        EXPECT_STREQ(error.what(), "The key in a 'config:' coordinate is empty or uses unsupported characters");
    }
}

std::string referenceRefusal(const std::string& text) {
    try {
        (void)CredentialFingerprintReference::parse(text);
    } catch (const CredentialError& error) {
        return error.what();
    }
    return "accepted";
}

TEST(CredentialFingerprintReference, NamesAProjectKeyOrACoordinate) {
    const CredentialFingerprintReference key = CredentialFingerprintReference::parse("custody:billing:PAYMENT_KEY");
    ASSERT_NE(key.projectKey(), nullptr);
    EXPECT_EQ(key.projectKey()->project, "billing");
    EXPECT_EQ(key.projectKey()->field, "PAYMENT_KEY");
    EXPECT_EQ(key.rendered(), "custody:billing:PAYMENT_KEY");

    for (const char* text : {"vt:db-admin", "config:ns/KEY"}) {
        const CredentialFingerprintReference reference = CredentialFingerprintReference::parse(text);
        ASSERT_NE(reference.coordinate(), nullptr) << text;
        EXPECT_EQ(*reference.coordinate(), CredentialCoordinate::parse(text));
        EXPECT_EQ(reference.rendered(), text);
    }

    for (const char* text : {"custody:billing", "custody:billing:KEY:extra", "custody::KEY", "custody", "custody:-x:KEY"}) {
        EXPECT_EQ(referenceRefusal(text), custodyReferenceSentence) << text;
    }
    EXPECT_EQ(referenceRefusal("Custody:a:b"), "'Custody:a:b' is not a credential coordinate. Expected one of " + expectedForms);
    // A value typed where a coordinate belongs is never repeated back.
    for (const std::string value : {"sk_live_4eC39HqLyjWDarjtT1zdp7dc", "Zx9KpQ2mLr7VtB4nWc8YhJ3sDf6GkA1e"}) {
        const std::string refusal = referenceRefusal(value);
        EXPECT_EQ(refusal.find(value), std::string::npos) << refusal;
        EXPECT_EQ(refusal.find(value.substr(8)), std::string::npos) << refusal;
        EXPECT_TRUE(
            refusal.starts_with("The text given is not a credential coordinate, and it is not repeated here because the text "
                                "contains a "))
            << refusal;
        EXPECT_TRUE(refusal.ends_with(". Expected one of " + expectedForms)) << refusal;
    }
    EXPECT_EQ(referenceRefusal(std::string(513, 'x')), "A credential reference may be at most 512 characters");
}

TEST(CredentialFingerprintReport, WritesOnlyWhatTheCommandReports) {
    const auto report = CredentialFingerprintReport::make("custody:billing:KEY", "hmac-sha256:0123456789ab", std::nullopt, "project-keys");
    EXPECT_EQ(BridgeJSON::encodeString(report.toJSON()),
              R"({"coordinate":"custody:billing:KEY","fingerprint":"hmac-sha256:0123456789ab","source":"project-keys","status":"ok"})");
    EXPECT_EQ(CredentialFingerprintReport::decode(BridgeJSON::decode(BridgeJSON::encode(report.toJSON()))), report);
    testing::expectGolden(
        "VantleCredentialProofs/CredentialFingerprintReport",
        CredentialFingerprintReport::make("vt:db-admin", std::nullopt, false, "stdin", "Compared with the value on stdin."));
}

// A salt of 32 printable bytes, so that openssl's -hmac takes it as its key unchanged.
const std::string testSalt = "vantle-fingerprint-test-salt-32b";

std::string opensslFingerprint(const std::string& value) {
    testing::TemporaryFolder folder("vt-fingerprint");
    const auto file = folder.path() / "value";
    std::ofstream(file, std::ios::binary) << value;
    ChildProcessOptions options;
    options.executable = "/usr/bin/openssl";
    options.arguments = {"dgst", "-sha256", "-hmac", testSalt, "-r", file.string()};
    options.environment = {"PATH=/usr/bin:/bin"};
    const ChildProcess::Result result = ChildProcess::run(options, {}, std::chrono::seconds(30));
    EXPECT_TRUE(result.status.exited && result.status.code == 0) << stringOf(result.standardError);
    const std::string digest = stringOf(result.standardOutput).substr(0, 64);
    return "hmac-sha256:" + digest.substr(0, 12);
}

TEST(CredentialFingerprinter, IsTheSaltedHMACCutToSixBytesAsOpenSSLComputesIt) {
    const SecretBytes salt(viewOf(testSalt));
    for (const std::string& value : {std::string("sk-example-value-0001"), std::string(), std::string(" sk-example-value-0001\n")}) {
        const CredentialFingerprint fingerprint = CredentialFingerprinter::fingerprint(viewOf(value), salt);
        EXPECT_EQ(fingerprint.rawValue().size(), 24u);
        EXPECT_EQ(fingerprint.rawValue(), opensslFingerprint(value)) << "value of " << value.size() << " bytes";
    }
    const CredentialFingerprint once = CredentialFingerprinter::fingerprint(viewOf("value"), salt);
    EXPECT_TRUE(CredentialFingerprinter::matches(once, CredentialFingerprinter::fingerprint(viewOf("value"), salt)));
    EXPECT_NE(once, CredentialFingerprinter::fingerprint(viewOf("value"), SecretBytes(viewOf(std::string(32, 'o')))));
    EXPECT_NE(once, CredentialFingerprinter::fingerprint(viewOf("value "), salt));
}

TEST(CredentialFingerprint, AcceptsOnlyTheAlgorithmAndTwelveLowerCaseDigits) {
    EXPECT_EQ(CredentialFingerprint("hmac-sha256:0123456789ab").rawValue(), "hmac-sha256:0123456789ab");
    for (const char* text : {"hmac-sha256:0123456789AB", "hmac-sha256:0123456789a", "hmac-sha256:0123456789abc", "sha256:0123456789ab",
                             " hmac-sha256:0123456789ab", "hmac-sha256:0123456789ab\n", "hmac-sha256:01234:6789ab"}) {
        try {
            (void)CredentialFingerprint(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const CredentialError& error) {
            EXPECT_STREQ(error.what(), "A credential fingerprint is hmac-sha256:<12 hexadecimal characters>") << text;
        }
    }
    const CredentialFingerprint a("hmac-sha256:0123456789ab");
    EXPECT_TRUE(CredentialFingerprinter::matches(a, CredentialFingerprint("hmac-sha256:0123456789ab")));
    EXPECT_FALSE(CredentialFingerprinter::matches(a, CredentialFingerprint("hmac-sha256:0123456789ac")));
    EXPECT_FALSE(CredentialFingerprinter::matches(a, CredentialFingerprint("hmac-sha256:1123456789ab")));
}

}  // namespace
}  // namespace vantle
