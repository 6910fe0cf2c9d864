// The platform's code-identity primitives: the policy document, requirements, the bundle tree
// walk, the manifest form and the trust of a signing leaf.

#include "VantlePlatform/CodeRequirement.h"
#include "VantlePlatform/CodeSignatureCheck.h"
#include "support/CodeSigningFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace vantle::testing {
namespace {

using Json = nlohmann::json;
using Case = PrivateCodeSigningPolicyError::Case;

// Checks code identity from the policy text down to files and certificates. The policy tests start
// from one valid JSON document, change it, and pass it as bytes through the real decoder; the
// requirement strings it yields are in the language that the CodeRequirement test compiles. The
// tree tests each build a small folder and compare digests, order or the exact refusal text. The
// remaining tests cover the manifest's byte form, certificate trust with freshly made keys, and
// the file modes of a staged bundle. The fingerprints here have valid lengths, 40 and 64 hex
// digits, but belong to no real certificate.
const std::string sha1A(40, 'a'), sha1B(40, 'b'), sha256A(64, 'a'), sha256B(64, 'b');

// Builds a leaf entry that keeps the policy's rules. The id also ends the common name and the
// resource name, so two leaves with different ids differ there too; the far-off default end keeps
// expiry out of tests that do not ask for it.
Json leafJson(const std::string& id, const std::string& sha1, const std::string& sha256, const std::string& notAfter = "2099-01-01T00:00:00Z") {
    return {{"id", id}, {"commonName", "Vantle Private Code Signing " + id}, {"sha1", sha1}, {"sha256", sha256},
            {"notAfter", notAfter}, {"certificateResource", "private-code-signing-" + id + ".cer"}};
}

// The valid starting point for the policy tests, with one trusted leaf that is also the active
// one. Components are copied from the contracts in the code, so a changed contract does not turn
// this policy invalid.
Json activePolicy() {
    Json components = Json::object();
    for (const auto& [name, c] : CodeComponents::contracts()) {
        components[name] = {{"codeIdentifier", c.codeIdentifier}, {"relativePath", c.relativePath},
                            {"executableRelativePath", c.executableRelativePath}, {"bundleIdentifier", c.bundleIdentifier}};
    }
    return {{"schemaVersion", "vantle.private-code-signing-policy.v1"}, {"state", "active"}, {"activeLeafId", "first"},
            {"trustedLeaves", Json::array({leafJson("first", sha1A, sha256A)})}, {"components", components}};
}

CodeSigningPolicyDocument decode(const Json& json) { return CodeSigningPolicyDocument::decode(bytesOf(json.dump())); }

// Returns the kind of policy error the body throws; an exception of another type passes through
// and fails the test. When nothing is thrown, the failure is recorded here and the returned value
// is one that no caller in these tests expects.
Case failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const PrivateCodeSigningPolicyError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no error";
    return Case::unavailable;
}

TEST(CodeSigningPolicyDocument, RefusesEveryBrokenRuleAsInvalidPolicy) {
    const std::vector<std::pair<const char*, std::function<void(Json&)>>> cases = {
        {"extra top-level key", [](Json& p) { p["extra"] = 1; }},
        {"extra leaf key", [](Json& p) { p["trustedLeaves"][0]["extra"] = ""; }},
        {"sixth component", [](Json& p) { p["components"]["sixth"] = p["components"]["cli"]; }},
        {"missing component", [](Json& p) { p["components"].erase("viridid"); }},
        {"bundle identifier off by one", [](Json& p) { p["components"]["main"]["bundleIdentifier"] = "brassfield.quillmarK"; }},
        {"three leaves", [](Json& p) {
             // Both added leaves are well formed and distinct, so the count alone is wrong; two
             // leaves are accepted in the next test.
             p["trustedLeaves"].push_back(leafJson("second", sha1B, sha256B));
             p["trustedLeaves"].push_back(leafJson("third", std::string(40, 'c'), std::string(64, 'c')));
         }},
        {"first leaf not active", [](Json& p) { p["activeLeafId"] = "other"; }},
        {"same sha1 twice", [](Json& p) { p["trustedLeaves"].push_back(leafJson("second", sha1A, sha256B)); }},
        {"upper-case hex", [](Json& p) { p["trustedLeaves"][0]["sha256"] = std::string(64, 'A'); }},
        {"fractional seconds", [](Json& p) { p["trustedLeaves"][0]["notAfter"] = "2099-01-01T00:00:00.5Z"; }},
        {"no time zone", [](Json& p) { p["trustedLeaves"][0]["notAfter"] = "2099-01-01T00:00:00"; }},
        // The clock holds about 292 years either side of 1970: a later date would wrap into an
        // earlier one, and the reverse, so a lapsed leaf could read as current.
        {"a date past the clock's reach", [](Json& p) { p["trustedLeaves"][0]["notAfter"] = "4058-03-20T23:21:10Z"; }},
        {"a date before the clock's reach", [](Json& p) { p["trustedLeaves"][0]["notAfter"] = "1677-09-21T00:12:43Z"; }},
        {"slash in resource", [](Json& p) { p["trustedLeaves"][0]["certificateResource"] = "private-code-signing-a/b.cer"; }},
        {"other extension", [](Json& p) { p["trustedLeaves"][0]["certificateResource"] = "private-code-signing-a.pem"; }},
        {"common name of 129", [](Json& p) { p["trustedLeaves"][0]["commonName"] = "Vantle Private Code Signing " + std::string(101, 'x'); }},
        {"unknown state", [](Json& p) { p["state"] = "retired"; }},
        {"number for text", [](Json& p) { p["activeLeafId"] = 7; }},
        {"unprovisioned with a leaf", [](Json& p) { p["state"] = "unprovisioned"; p["activeLeafId"] = ""; }},
    };
    for (const auto& [name, mutate] : cases) {
        // A fresh policy for each case, so that one mutation cannot cause the refusal of the next.
        Json policy = activePolicy();
        mutate(policy);
        EXPECT_EQ(failureOf([&] { decode(policy); }), Case::invalidPolicy) << name;
    }
    EXPECT_EQ(failureOf([] { CodeSigningPolicyDocument::decode(bytesOf("[1]")); }), Case::invalidPolicy);
    // A Json object cannot hold a key twice, so the text is spliced: substr(1) drops the opening
    // brace and a second "state" goes in front. Both say "active", so the repetition itself must
    // be refused, not a conflict of values.
    const std::string duplicated = "{\"state\":\"active\"," + activePolicy().dump().substr(1);
    EXPECT_EQ(failureOf([&] { CodeSigningPolicyDocument::decode(bytesOf(duplicated)); }), Case::invalidPolicy);

    // The accepted side of two limits. The prefix has 28 characters, so 100 more make a name of
    // 128, while the case above with 101 makes 129 and is refused.
    Json longest = activePolicy();
    longest["trustedLeaves"][0]["commonName"] = "Vantle Private Code Signing " + std::string(100, 'x');
    EXPECT_NO_THROW(decode(longest));
    Json latest = activePolicy();
    // The last whole second that a signed 64-bit count of nanoseconds from 1970 can hold,
    // 9223372036 of them; one second more would overflow.
    latest["trustedLeaves"][0]["notAfter"] = "2262-04-11T23:47:16Z";
    EXPECT_NO_THROW(decode(latest));
}

TEST(CodeSigningPolicyDocument, RequirementsAndExpiry) {
    Json two = activePolicy();
    // Written with an offset on purpose: midnight at +02:00 is 22:00 UTC of the day before. A
    // parser that dropped the offset would keep this leaf valid two hours too long and miss the
    // expiry checked below.
    two["trustedLeaves"].push_back(leafJson("second", sha1B, sha256B, "2030-01-01T00:00:00+02:00"));
    const auto policy = decode(two);
    const auto now = *CodeSigningPolicyDocument::parseInternetDate("2029-06-01T00:00:00Z");
    EXPECT_EQ(policy.requirement("cli", now),
              "identifier \"brassfield.vantle.private.cli\" and (certificate leaf = H\"" + sha1A + "\" or certificate leaf = H\"" + sha1B + "\")");
    // The broker's requirement names the active leaf alone although the policy trusts two, whereas
    // the cli above may be signed by either. With a single leaf the parentheses go away as well.
    EXPECT_EQ(policy.requirement("custodyBroker", now),
              "identifier \"brassfield.vantle.private.custody-broker.v1\" and certificate leaf = H\"" + sha1A + "\"");
    EXPECT_EQ(failureOf([&] { policy.requirement("nobody", now); }), Case::invalidPolicy);

    // The second leaf ends at 2029-12-31T22:00:00Z; at that instant it is expired.
    const auto end = *CodeSigningPolicyDocument::parseInternetDate("2029-12-31T22:00:00Z");
    try {
        // The active first leaf is still valid at this instant. One lapsed leaf is enough to
        // refuse the whole requirement; it is not quietly left out.
        policy.requirement("main", end);
        FAIL();
    } catch (const PrivateCodeSigningPolicyError& error) {
        EXPECT_EQ(error, PrivateCodeSigningPolicyError::expiredLeaf("second"));
        EXPECT_STREQ(error.what(), "The private code-signing leaf is expired: second.");
    }

    Json unprovisioned = activePolicy();
    // These three fields have to change together: an unprovisioned policy that still lists a leaf
    // is refused on decoding. This one decodes, and fails once a requirement is asked of it.
    unprovisioned["state"] = "unprovisioned";
    unprovisioned["activeLeafId"] = "";
    unprovisioned["trustedLeaves"] = Json::array();
    const auto empty = decode(unprovisioned);
    EXPECT_EQ(failureOf([&] { empty.requirement("main", now); }), Case::unprovisioned);
}

TEST(CodeRequirement, CompilesOnlyItsLanguage) {
    auto two = CodeRequirement::compile("identifier \"x\" and (certificate leaf = H\"" + sha1A + "\" or certificate leaf = H\"" + sha1B + "\")");
    ASSERT_TRUE(two);
    EXPECT_TRUE(two->isSatisfiedBy("x", sha1B));
    // Identifier and leaf must both match: here the leaf is a listed one and the identifier is
    // wrong, and in the next check it is the other way round.
    EXPECT_FALSE(two->isSatisfiedBy("y", sha1B));
    EXPECT_FALSE(two->isSatisfiedBy("x", std::string(40, 'c')));
    // A numeric character that is no hex digit passes the policy's hex rule but cannot compile.
    std::string arabicDigit = sha1A.substr(0, 39) + "\xD9\xA3";
    // 39 letters and one two-byte digit are 40 characters but 41 bytes, so counting characters
    // would not catch this text.
    EXPECT_FALSE(CodeRequirement::compile("identifier \"x\" and certificate leaf = H\"" + arabicDigit + "\""));
    // The whole text must parse. A compiler that stopped after the first complete clause would
    // accept this and silently ignore the rest.
    EXPECT_FALSE(CodeRequirement::compile("identifier \"x\" and certificate leaf = H\"" + sha1A + "\" or true"));
    EXPECT_FALSE(CodeRequirement::compile("identifier \"x\""));
}

// Gives each tree test its own folder as the bundle root. The refusal helper turns a snapshot's
// outcome into text, so a test can compare the exact detail; "accepted" stands for a snapshot that
// threw nothing.
class TreeFolder : public ::testing::Test {
protected:
    BuildTreeTemporaryFolder folder;
    fs::path root() const { return folder.path(); }
    std::string snapshotDigest() { return BundleTree::snapshot(root().string()).digest; }
    std::string refusal() {
        try {
            BundleTree::snapshot(root().string());
        } catch (const BundleTreeError& error) {
            return error.detail();
        }
        return "accepted";
    }
};

TEST_F(TreeFolder, EmptyRootDigestIsTheDocumentedStream) {
    ::chmod(root().c_str(), 0700);
    // One entry, written out by hand: a four-byte length of 1, the path ".", 'D' for a directory,
    // and the mode 0x01C0, which is octal 0700, before eight zero bytes. The mode is part of the
    // digest, so it is set explicitly above and does not depend on how the folder was created.
    Bytes stream = {0, 0, 0, 1, '.', 'D', 0x01, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(snapshotDigest(), sha256Hex(stream));
}

TEST_F(TreeFolder, OrderIsByBytesOfWholePaths) {
    for (const char* name : {"alpha", "Zeta", "A-b"}) writeBytes(root() / name, bytesOf(""));
    fs::create_directory(root() / "A");
    writeBytes(root() / "A" / "x", bytesOf("x"));
    std::vector<std::string> paths;
    for (const auto& e : BundleTree::snapshot(root().string()).entries) paths.push_back(e.path);
    // '-' (0x2D) sorts before '/' (0x2F), so "A-b" comes between the folder "A" and its own child
    // "A/x". A walk that listed children right after their folder would give another order and so
    // another digest. Capitals sort before small letters, hence "Zeta" before "alpha".
    EXPECT_EQ(paths, (std::vector<std::string>{".", "A", "A-b", "A/x", "Zeta", "alpha"}));
}

TEST_F(TreeFolder, RefusesLinksWithTheirRelativePath) {
    fs::create_directory(root() / "Contents");
    writeBytes(root() / "Contents" / "file", bytesOf("x"));
    fs::create_symlink("file", root() / "Contents" / "link");
    // The link is refused although its target is a regular file inside the same tree.
    EXPECT_EQ(refusal(), "non-regular or hard-linked entry at Contents/link");
    fs::remove(root() / "Contents" / "link");
    fs::create_hard_link(root() / "Contents" / "file", root() / "second");
    // Both names now share one file with a link count of 2. The error names "Contents/file", the
    // first of the two in byte order, not the link that was added later.
    EXPECT_EQ(refusal(), "non-regular or hard-linked entry at Contents/file");
}

TEST_F(TreeFolder, NoncanonicalRootNamesBothPaths) {
    // The folder "a" is never created, yet the expected text still resolves the path to the root,
    // so finding the canonical form must not depend on its existence.
    const std::string given = (root() / "a" / "..").string();
    try {
        BundleTree::snapshot(given);
        FAIL();
    } catch (const BundleTreeError& error) {
        EXPECT_EQ(error.detail(), "noncanonical root " + given + " -> " + root().string());
    }
}

TEST_F(TreeFolder, HashRefusesAFileReplacedAfterItsStatus) {
    const fs::path file = root() / "file";
    writeBytes(file, bytesOf("first"));
    struct stat seen {};
    ASSERT_EQ(::lstat(file.c_str(), &seen), 0);
    EXPECT_EQ(BundleTree::hashRegularFile(file.string(), seen), sha256Hex(bytesOf("first")));
    // The old file stays alive under another name, so the new one cannot reuse its inode.
    fs::rename(file, root() / "kept");
    // The new file has the same bytes as the old, so the content hash could not tell them apart;
    // the refusal has to come from comparing the file with the earlier status.
    writeBytes(file, bytesOf("first"));
    try {
        BundleTree::hashRegularFile(file.string(), seen);
        FAIL();
    } catch (const BundleTreeError& error) {
        // The detail carries the full path as given, unlike a tree refusal, which names the path
        // relative to the root.
        EXPECT_EQ(error.detail(), "file changed before read at " + file.string());
    }
}

TEST(CodeSigningManifest, AcceptsOnlyItsOwnByteForm) {
    CodeSigningManifest manifest{sha256A, sha256B, {}};
    // The components are added in the walk order, not in the order of the contracts map.
    for (std::string_view name : CodeComponents::walkOrder) {
        const auto& c = CodeComponents::contracts().at(std::string(name));
        manifest.components.push_back({std::string(name), c.codeIdentifier, c.bundleIdentifier, sha256A, c.executableRelativePath});
    }
    const Bytes bytes = manifest.encoded();
    EXPECT_EQ(CodeSigningManifest::decode(bytes), manifest);
    Bytes longer = bytes;
    // One extra byte at the end is enough for a refusal: the decoder takes the exact encoded form
    // and nothing around it.
    longer.push_back('\n');
    EXPECT_FALSE(CodeSigningManifest::decode(longer));
    std::string reordered = stringOf(bytes);
    // Swaps one character between the first "main" and the first "cli", so the length stays the
    // same and just two bytes are different.
    std::swap(reordered[reordered.find("main")], reordered[reordered.find("cli")]);
    EXPECT_FALSE(CodeSigningManifest::decode(bytesOf(reordered)));
}

TEST(CodeSignatureCheck, LeafTrustNeedsTheRootCodeSigningAndTime) {
    auto rootKey = makeP256Key();
    auto root = makeCertificate(rootKey.get(), "Root", nullptr, rootKey.get(), {.authority = true});
    auto leafKey = makeP256Key();
    auto leaf = makeCertificate(leafKey.get(), "Leaf", root.get(), rootKey.get());
    // Same key, name and issuer as the good leaf, without the code-signing use, so its refusal
    // rests on that use alone.
    auto serverLeaf = makeCertificate(leafKey.get(), "Leaf", root.get(), rootKey.get(), {.codeSigning = false});
    auto selfSigned = makeCertificate(leafKey.get(), "Leaf", nullptr, leafKey.get());
    // This root bears the same name as the first but has another key. Matching the issuer by name
    // would accept the leaf; its signature must verify under the given root.
    auto otherRootKey = makeP256Key();
    auto otherRoot = makeCertificate(otherRootKey.get(), "Root", nullptr, otherRootKey.get(), {.authority = true});
    const auto now = CodeSigningClock::now();
    const Bytes rootDER = derOf(root.get());
    EXPECT_TRUE(CodeSignatureCheck::leafIsTrustedForCodeSigning(derOf(leaf.get()), rootDER, now));
    // The same leaf and root as in the line above, with the time moved 400 days on.
    EXPECT_FALSE(CodeSignatureCheck::leafIsTrustedForCodeSigning(derOf(leaf.get()), rootDER, now + std::chrono::hours(24 * 400)));
    EXPECT_FALSE(CodeSignatureCheck::leafIsTrustedForCodeSigning(derOf(serverLeaf.get()), rootDER, now));
    EXPECT_FALSE(CodeSignatureCheck::leafIsTrustedForCodeSigning(derOf(selfSigned.get()), derOf(selfSigned.get()), now));
    EXPECT_FALSE(CodeSignatureCheck::leafIsTrustedForCodeSigning(derOf(leaf.get()), derOf(otherRoot.get()), now));
    // A root handed in as the leaf is refused even when it is itself the trusted root.
    EXPECT_FALSE(CodeSignatureCheck::leafIsTrustedForCodeSigning(rootDER, rootDER, now));
}

TEST(CodeSignatureCheck, ProtectedInstallRefusesGroupWritableObjects) {
    BuildTreeTemporaryFolder folder;
    const fs::path app = copyStagedBundle(folder.path());
    EXPECT_TRUE(CodeSignatureCheck::isProtectedInstall(app.string()));
    fs::permissions(app / "Contents/Resources/bip39-english.txt", fs::perms::group_write, fs::perm_options::add);
    EXPECT_FALSE(CodeSignatureCheck::isProtectedInstall(app.string()));
    // Taken back before the next change, so that the last refusal can come only from the enclosing
    // folder.
    fs::permissions(app / "Contents/Resources/bip39-english.txt", fs::perms::group_write, fs::perm_options::remove);
    // The folder that holds the bundle counts too: write access there allows the whole bundle to
    // be renamed or replaced, whatever the modes inside it.
    fs::permissions(folder.path(), fs::perms::others_write, fs::perm_options::add);
    EXPECT_FALSE(CodeSignatureCheck::isProtectedInstall(app.string()));
}

}  // namespace
}  // namespace vantle::testing
