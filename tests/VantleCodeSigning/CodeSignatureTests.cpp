// The code-signing policy document and the platform's code-identity primitives that hold code to
// it: requirements, the bundle tree walk, the manifest form and the trust of a signing leaf.

#include "VantleCodeSigning/CodeSigningPolicyDocument.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/CodeIdentity/BundleTree.h"
#include "VantlePlatform/CodeIdentity/CheckedSignatures.h"
#include "VantlePlatform/CodeIdentity/CodeRequirement.h"
#include "VantlePlatform/CodeSignatureCheck.h"
#include "VantlePlatform/Files/PlainFile.h"
#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/CodeSigningFixtures.h"
#include "support/OtherUsers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <grp.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <sstream>

namespace vantle::testing {
namespace {

using Json = nlohmann::json;
using Case = PrivateCodeSigningPolicyError::Case;

// The checks read a bundle's policy through the code-signing library, as every program that
// checks code sets it up.
[[maybe_unused]] const bool policyReaderSet = (CodeSigningTrust::setPolicyReader(&CodeSigningPolicyDocument::readPins), true);

// Both digests use lower-case hex digits at the lengths the policy takes, 40 for SHA-1 and 64 for
// SHA-256. The 'a' and 'b' values differ, so two leaves share a digest only where a case sets that
// up on purpose.
const std::string sha1A(40, 'a'), sha1B(40, 'b'), sha256A(64, 'a'), sha256B(64, 'b');

// The id goes into both the common name and the certificate's file name: "second" gives
// private-code-signing-second.cer. The default end lies decades ahead yet within the clock's
// range, so expiry plays a part only where a test passes its own date.
Json leafJson(const std::string& id, const std::string& sha1, const std::string& sha256,
              const std::string& notAfter = "2099-01-01T00:00:00Z") {
    return {{"id", id},
            {"commonName", "Vantle Private Code Signing " + id},
            {"sha1", sha1},
            {"sha256", sha256},
            {"notAfter", notAfter},
            {"certificateResource", "private-code-signing-" + id + ".cer"}};
}

// The valid starting point for the policy tests: one leaf, which is also the active one, and each
// component copied from the contract table. Because it decodes without error, a test that changes
// one thing can put the refusal down to that change.
Json activePolicy() {
    Json components = Json::object();
    for (const auto& [name, c] : CodeComponents::contracts()) {
        components[name] = {{"codeIdentifier", c.codeIdentifier},
                            {"relativePath", c.relativePath},
                            {"executableRelativePath", c.executableRelativePath},
                            {"bundleIdentifier", c.bundleIdentifier}};
    }
    return {{"schemaVersion", "vantle.private-code-signing-policy.v1"},
            {"state", "active"},
            {"activeLeafId", "first"},
            {"trustedLeaves", Json::array({leafJson("first", sha1A, sha256A)})},
            {"components", components}};
}

// Goes through the serialized text, so the decoder sees bytes just as it would from a file and its
// rules on the text itself apply too.
CodeSigningPolicyDocument decode(const Json& json) { return CodeSigningPolicyDocument::decode(bytesOf(json.dump())); }

// Only the policy's own error is turned into its kind; any other exception leaves this function
// and fails the test that called it. When nothing is thrown the failure is recorded here, and the
// value returned afterwards is there only because the function must return something.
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
        {"three leaves",
         [](Json& p) {
             // Each added leaf has digests of its own, so the number of leaves is the only rule
             // broken. Two leaves are accepted, as the requirement test below shows.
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
        {"common name of 129",
         [](Json& p) { p["trustedLeaves"][0]["commonName"] = "Vantle Private Code Signing " + std::string(101, 'x'); }},
        {"unknown state", [](Json& p) { p["state"] = "retired"; }},
        {"number for text", [](Json& p) { p["activeLeafId"] = 7; }},
        {"unprovisioned with a leaf",
         [](Json& p) {
             // Along with the empty active id this is the valid unprovisioned form used further
             // down, except that the leaf is still listed. The leaf alone must cause the refusal.
             p["state"] = "unprovisioned";
             p["activeLeafId"] = "";
         }},
    };
    for (const auto& [name, mutate] : cases) {
        // Built anew for each case, so one case's damage can't carry over and make a later case
        // fail for the wrong reason.
        Json policy = activePolicy();
        mutate(policy);
        EXPECT_EQ(failureOf([&] { decode(policy); }), Case::invalidPolicy) << name;
    }
    // Well-formed JSON whose root is an array, so the refusal comes from the policy's shape and
    // not from the parser.
    EXPECT_EQ(failureOf([] { CodeSigningPolicyDocument::decode(bytesOf("[1]")); }), Case::invalidPolicy);
    // substr(1) drops the opening brace of the dump, which leaves an object that holds "state"
    // twice. Both values are "active", so a decoder that just kept one of them would end up with a
    // valid policy; the repetition itself has to be refused.
    const std::string duplicated = "{\"state\":\"active\"," + activePolicy().dump().substr(1);
    EXPECT_EQ(failureOf([&] { CodeSigningPolicyDocument::decode(bytesOf(duplicated)); }), Case::invalidPolicy);
    // The JSON parser takes a NUL for the end of the text: bytes after one must not ride along unread.
    const std::string afterNUL = activePolicy().dump() + std::string(1, '\0') + "junk";
    // The text before the NUL is a complete valid policy, so only the bytes from the NUL on can be
    // the reason for the refusal.
    EXPECT_EQ(failureOf([&] { CodeSigningPolicyDocument::decode(bytesOf(afterNUL)); }), Case::invalidPolicy);

    // The upper edge of the length rule: the prefix has 28 characters, and 28 + 100 = 128 is
    // accepted, while the case above with 28 + 101 = 129 is not.
    Json longest = activePolicy();
    longest["trustedLeaves"][0]["commonName"] = "Vantle Private Code Signing " + std::string(100, 'x');
    EXPECT_NO_THROW(decode(longest));
    // A signed 64-bit count of nanoseconds ends about 9,223,372,036.85 seconds after 1970, which
    // falls within this very second. It is the last whole second the clock can hold, so the range
    // check must still let it through.
    Json latest = activePolicy();
    latest["trustedLeaves"][0]["notAfter"] = "2262-04-11T23:47:16Z";
    EXPECT_NO_THROW(decode(latest));
}

TEST(CodeSigningPolicyDocument, RequirementsAndExpiry) {
    Json two = activePolicy();
    // The end is given with an offset of two hours, so the decoder has to convert it: midnight at
    // +02:00 is 22:00 UTC on the day before.
    two["trustedLeaves"].push_back(leafJson("second", sha1B, sha256B, "2030-01-01T00:00:00+02:00"));
    const auto policy = decode(two);
    // A moment at which both leaves are current, so the requirements below depend on the component
    // alone.
    const auto now = *CodeSigningPolicyDocument::parseInternetDate("2029-06-01T00:00:00Z");
    EXPECT_EQ(policy.requirement("cli", now), "identifier \"brassfield.vantle.private.cli\" and (certificate leaf = H\"" + sha1A +
                                                  "\" or certificate leaf = H\"" + sha1B + "\")");
    // The broker's requirement names the active leaf only, although the policy lists two. Code
    // signed by the second leaf meets the tool's requirement but not the broker's.
    EXPECT_EQ(policy.requirement("custodyBroker", now),
              "identifier \"brassfield.vantle.private.custody-broker.v1\" and certificate leaf = H\"" + sha1A + "\"");
    // A component name outside the contract table is reported as a broken policy, so no
    // requirement text is ever made for it.
    EXPECT_EQ(failureOf([&] { policy.requirement("nobody", now); }), Case::invalidPolicy);

    // The second leaf ends at 2029-12-31T22:00:00Z; at that instant it is expired.
    const auto end = *CodeSigningPolicyDocument::parseInternetDate("2029-12-31T22:00:00Z");
    // The active leaf runs until 2099, so what fails here is the second one. For this component
    // each listed leaf has to be current, not just the active one, and the end itself already
    // counts as expired.
    try {
        policy.requirement("main", end);
        FAIL();
    } catch (const PrivateCodeSigningPolicyError& error) {
        EXPECT_EQ(error, PrivateCodeSigningPolicyError::expiredLeaf("second"));
        EXPECT_STREQ(error.what(), "The private code-signing leaf is expired: second.");
    }

    // The unprovisioned state is a valid document: it decodes with no leaves and an empty active
    // id. The error comes only once a requirement is asked for, with a kind of its own, so callers
    // can tell it from a broken policy.
    Json unprovisioned = activePolicy();
    unprovisioned["state"] = "unprovisioned";
    unprovisioned["activeLeafId"] = "";
    unprovisioned["trustedLeaves"] = Json::array();
    const auto empty = decode(unprovisioned);
    EXPECT_EQ(failureOf([&] { empty.requirement("main", now); }), Case::unprovisioned);
}

TEST(CodeRequirement, CompilesOnlyItsLanguage) {
    // The same form that the policy writes for a component with two leaves, so what one side
    // produces the other can compile.
    auto two =
        CodeRequirement::compile("identifier \"x\" and (certificate leaf = H\"" + sha1A + "\" or certificate leaf = H\"" + sha1B + "\")");
    ASSERT_TRUE(two);
    // Either listed leaf will do, but the identifier has to match as well: the next two checks
    // change one half each and must fail.
    EXPECT_TRUE(two->isSatisfiedBy("x", sha1B));
    EXPECT_FALSE(two->isSatisfiedBy("y", sha1B));
    EXPECT_FALSE(two->isSatisfiedBy("x", std::string(40, 'c')));
    // A numeric character that is no hex digit passes the policy's hex rule but cannot compile.
    std::string arabicDigit = sha1A.substr(0, 39) + "\xD9\xA3";
    // The 39 letters and one two-byte character make 40 characters but 41 bytes, so counting
    // characters would let the value through.
    EXPECT_FALSE(CodeRequirement::compile("identifier \"x\" and certificate leaf = H\"" + arabicDigit + "\""));
    // The text up to the closing quote is a valid requirement. Ignoring the rest would hide that
    // the writer asked for something else, and honouring it would let any code pass.
    EXPECT_FALSE(CodeRequirement::compile("identifier \"x\" and certificate leaf = H\"" + sha1A + "\" or true"));
    // An identifier alone says nothing about who signed, so a requirement without a leaf clause
    // doesn't compile.
    EXPECT_FALSE(CodeRequirement::compile("identifier \"x\""));
}

// GoogleTest makes a new fixture object for each test, so each one starts with a temporary folder
// of its own and nothing from another test appears in its snapshots.
class TreeFolder : public ::testing::Test {
protected:
    BuildTreeTemporaryFolder folder;
    fs::path root() const { return folder.path(); }
    std::string snapshotDigest() { return BundleTree::snapshot(root().string()).digest; }
    // Gives the refusal's detail, or the word "accepted" when the snapshot succeeds. A test can
    // then compare one string, and an unexpected success shows up in the failure message.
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
    // The root's own entry: a four-byte 1 and the one-byte path ".", 'D' for a folder, then
    // 0x01C0, which is octal 0700, and eight zero bytes. The mode is part of the digest, so it is
    // fixed above; otherwise the expected bytes would depend on how the folder was created.
    Bytes stream = {0, 0, 0, 1, '.', 'D', 0x01, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(snapshotDigest(), sha256Hex(stream));
}

TEST_F(TreeFolder, OrderIsByBytesOfWholePaths) {
    for (const char* name : {"alpha", "Zeta", "A-b"}) writeBytes(root() / name, bytesOf(""));
    fs::create_directory(root() / "A");
    writeBytes(root() / "A" / "x", bytesOf("x"));
    std::vector<std::string> paths;
    for (const auto& e : BundleTree::snapshot(root().string()).entries) paths.push_back(e.path);
    // '-' is 0x2D and '/' is 0x2F, so "A-b" comes between the folder "A" and its content "A/x". A
    // walk that listed each folder's content straight after the folder would give another order,
    // and so another digest. Upper case comes before lower case, hence "Zeta" before "alpha".
    EXPECT_EQ(paths, (std::vector<std::string>{".", "A", "A-b", "A/x", "Zeta", "alpha"}));
}

TEST_F(TreeFolder, RefusesLinksWithTheirRelativePath) {
    fs::create_directory(root() / "Contents");
    writeBytes(root() / "Contents" / "file", bytesOf("x"));
    // The link points to a harmless file inside the same tree, so it is refused for being a link
    // and not for where it leads.
    fs::create_symlink("file", root() / "Contents" / "link");
    EXPECT_EQ(refusal(), "non-regular or hard-linked entry at Contents/link");
    // The symbolic link has to go first, or it could still be the reason for the second refusal.
    fs::remove(root() / "Contents" / "link");
    fs::create_hard_link(root() / "Contents" / "file", root() / "second");
    // Both names of the file now have a link count of two. The one reported is Contents/file,
    // which comes before "second" in byte order because 'C' is below 's'.
    EXPECT_EQ(refusal(), "non-regular or hard-linked entry at Contents/file");
}

TEST_F(TreeFolder, NoncanonicalRootNamesBothPaths) {
    // The folder "a" is never created, yet the error still has to name the resolved root, so ".."
    // must be resolved even though nothing exists at "a". The comparison also needs root() itself
    // to be in canonical form.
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
    // With the status still matching the file, the digest is that of the content. This shows that
    // the refusal below comes from the replacement and not from the call itself.
    EXPECT_EQ(BundleTree::hashRegularFile(file.string(), seen), sha256Hex(bytesOf("first")));
    // The old file stays alive under another name, so the new one cannot reuse its inode.
    fs::rename(file, root() / "kept");
    // The same content and the same length as before. The digest would come out identical, so only
    // the file's identity in the earlier status can give the replacement away.
    writeBytes(file, bytesOf("first"));
    try {
        BundleTree::hashRegularFile(file.string(), seen);
        FAIL();
    } catch (const BundleTreeError& error) {
        EXPECT_EQ(error.detail(), "file changed before read at " + file.string());
    }
}

TEST(CodeSigningManifest, AcceptsOnlyItsOwnByteForm) {
    CodeSigningManifest manifest{sha256A, sha256B, {}};
    // The components are added in the walk order. The encoded form depends on the order, so a list
    // built from the contract table's own iteration might not survive the round trip.
    for (std::string_view name : CodeComponents::walkOrder) {
        const auto& c = CodeComponents::contracts().at(std::string(name));
        manifest.components.push_back({std::string(name), c.codeIdentifier, c.bundleIdentifier, sha256A, c.executableRelativePath});
    }
    for (std::string_view library : CodeSigningManifest::signedLibraries()) manifest.libraries.push_back({sha256B, std::string(library)});
    const Bytes bytes = manifest.encoded();
    // The round trip must give back an equal manifest, which also makes these bytes a valid base
    // for the altered forms below.
    EXPECT_EQ(CodeSigningManifest::decode(bytes), manifest);
    // Looks a library up by its path in the bundle and gives the digest recorded for it.
    EXPECT_EQ(manifest.library(BundleLayout::windowsLibrary)->sha256, sha256B);
    EXPECT_EQ(manifest.library(BundleLayout::httpLibrary)->sha256, sha256B);
    // One more newline adds no information, but it makes a second text for the same manifest. Only
    // a single byte form may decode, as the signature and the digests are taken over the bytes.
    Bytes longer = bytes;
    longer.push_back('\n');
    EXPECT_FALSE(CodeSigningManifest::decode(longer));
    std::string reordered = stringOf(bytes);
    // Exchanges one character, not whole lines: the first "main" becomes "cain" and the first
    // "cli" becomes "mli". The length and the line structure stay the same, so the names
    // themselves must be checked.
    std::swap(reordered[reordered.find("main")], reordered[reordered.find("cli")]);
    EXPECT_FALSE(CodeSigningManifest::decode(bytesOf(reordered)));
    // A manifest without its last library line, or naming another file in its place, signs nothing
    // the loader could check that library against.
    const std::string text = stringOf(bytes);
    // The last line as the encoder writes it: a word, the digest and the path, parted by tabs and
    // closed by a newline. The assertion after it makes sure that the cuts below remove exactly
    // this line.
    const std::string libraryLine = "library\t" + sha256B + "\t" + std::string(CodeSigningManifest::signedLibraries().back()) + "\n";
    ASSERT_TRUE(text.ends_with(libraryLine));
    EXPECT_FALSE(CodeSigningManifest::decode(bytesOf(text.substr(0, text.size() - libraryLine.size()))));
    // The number of lines and their form are right here; only the path is not one of the signed
    // libraries.
    EXPECT_FALSE(CodeSigningManifest::decode(
        bytesOf(text.substr(0, text.size() - libraryLine.size()) + "library\t" + sha256B + "\tContents/Frameworks/libOther.so\n")));
}

TEST(CodeSignatureCheck, LeafTrustNeedsTheRootCodeSigningAndTime) {
    auto rootKey = makeP256Key();
    // No issuer is given and the certificate is signed with its own key, which makes it a root;
    // the authority option marks it as one that may issue others.
    auto root = makeCertificate(rootKey.get(), "Root", nullptr, rootKey.get(), {.authority = true});
    auto leafKey = makeP256Key();
    auto leaf = makeCertificate(leafKey.get(), "Leaf", root.get(), rootKey.get());
    // Same key, name and issuer as the good leaf, so the missing code-signing use is the only
    // difference.
    auto serverLeaf = makeCertificate(leafKey.get(), "Leaf", root.get(), rootKey.get(), {.codeSigning = false});
    auto selfSigned = makeCertificate(leafKey.get(), "Leaf", nullptr, leafKey.get());
    auto otherRootKey = makeP256Key();
    // Carries the same name as the first root but another key. The leaf's issuer name therefore
    // matches it, and only checking the signature tells the two apart.
    auto otherRoot = makeCertificate(otherRootKey.get(), "Root", nullptr, otherRootKey.get(), {.authority = true});
    const auto now = CodeSigningClock::now();
    const Bytes rootDER = derOf(root.get());
    EXPECT_TRUE(CodeSignatureCheck::leafIsTrustedForCodeSigning(derOf(leaf.get()), rootDER, now));
    // The leaf and root that just passed, 400 days later: nothing but the time has changed, so the
    // validity period must be what refuses them.
    EXPECT_FALSE(CodeSignatureCheck::leafIsTrustedForCodeSigning(derOf(leaf.get()), rootDER, now + std::chrono::hours(24 * 400)));
    EXPECT_FALSE(CodeSignatureCheck::leafIsTrustedForCodeSigning(derOf(serverLeaf.get()), rootDER, now));
    // A certificate handed in as both leaf and root matches itself perfectly, but that must not be
    // enough: it is no authority. The last check below is the reverse, a real authority that may
    // not act as a signing leaf.
    EXPECT_FALSE(CodeSignatureCheck::leafIsTrustedForCodeSigning(derOf(selfSigned.get()), derOf(selfSigned.get()), now));
    EXPECT_FALSE(CodeSignatureCheck::leafIsTrustedForCodeSigning(derOf(leaf.get()), derOf(otherRoot.get()), now));
    EXPECT_FALSE(CodeSignatureCheck::leafIsTrustedForCodeSigning(rootDER, rootDER, now));
}

TEST(CheckedSignatures, AVerdictIsReadBackOnlyFromItsOwnText) {
    using Window = CheckedSignatures::Window;
    // Includes a negative start, so the sign is part of the form. That way "-05 3" and "-0 3"
    // below are refused for their spelling and not for being negative.
    for (const Window window : {Window{0, 1}, Window{1'700'000'000, 2'000'000'000}, Window{-5, 3}})
        EXPECT_EQ(CheckedSignatures::windowOfText(CheckedSignatures::textOf(window)), window);
    // A window has one spelling: two numbers in plain decimal, one space between them and nothing
    // around them. The end is exclusive, so "1 1" would cover no second and "2 1" runs backwards;
    // both are refused. The last entry doesn't fit in 64 bits and must not wrap into a usable
    // number.
    for (std::string_view text : {"", "1", "2 1", "1 1", "01 2", "1 02", "1  2", " 1 2", "1 2 ", "a 2", "1 2x", "+1 2", "-05 3", "-0 3",
                                  "--1 2", "1\t2", "99999999999999999999 1"})
        EXPECT_FALSE(CheckedSignatures::windowOfText(text)) << '"' << text << '"';
}

// A check that passed leaves a verdict for the digests of its four files and the span in which
// both certificates are valid, exactly the span the whole check accepts. A check at a second
// outside it, or of a signature changed by one byte, is made whole again and refused.
TEST(CodeSignatureCheck, AKeptVerdictStandsOnlyForItsBytesAndItsWindow) {
    BuildTreeTemporaryFolder folder;
    const fs::path app = copyStagedBundle(folder.path());
    const auto trust = CodeSigningTrust::ofBundle(app);
    ASSERT_TRUE(trust.policy);
    const auto now = CodeSigningClock::now();
    // This whole check is what leaves the verdict recalled further down, so it has to come first
    // and has to pass.
    ASSERT_TRUE(CodeSignatureCheck::verifiedManifest(app.string(), trust, now));

    const fs::path resources = app / BundleLayout::resources;
    const fs::path signatureFile = resources / std::string(CodeSigningManifest::signatureResourceName);
    const auto manifestBytes = readPlainFile(resources / std::string(CodeSigningManifest::resourceName));
    const auto signature = readPlainFile(signatureFile);
    // The signature must not be empty, because its last byte is changed further down.
    ASSERT_TRUE(manifestBytes && signature && !signature->empty());
    const auto manifest = CodeSigningManifest::decode(*manifestBytes);
    ASSERT_TRUE(manifest);
    // The manifest names its signer by SHA-256 only. The pin with that digest supplies the file
    // name of the certificate, which the verdict's key needs.
    const CodeSigningLeafPin* signer = nullptr;
    for (const auto& leaf : trust.policy->pinnedLeaves())
        if (leaf.sha256 == manifest->signerSHA256) signer = &leaf;
    ASSERT_NE(signer, nullptr);
    const auto leafDER = readPlainFile(trust.resourcesFolder / signer->certificateResource);
    const auto rootDER = readPlainFile(trust.resourcesFolder / std::string(CodeSigningManifest::rootCertificateResourceName));
    ASSERT_TRUE(leafDER && rootDER);
    // The key is built from the digests of the manifest, the signature, the leaf and the root, in
    // this order, over the bytes now on disk. Any change to one of the four files gives another
    // key and so finds no verdict.
    const auto window = CheckedSignatures::recalled(
        CheckedSignatures::keyOf(sha256Hex(*manifestBytes), sha256Hex(*signature), sha256Hex(*leafDER), sha256Hex(*rootDER)));
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->covers(CodeSigningClock::to_time_t(now)));

    struct Second {
        const char* name;
        std::int64_t at;
        bool verifies;
    };
    // The window includes its first second but not its end: with a window from 100 until 200,
    // seconds 100 and 199 verify while 99 and 200 do not.
    for (const Second& second : {Second{"the first second", window->from, true}, Second{"the last second", window->until - 1, true},
                                 Second{"the second before", window->from - 1, false}, Second{"the second after", window->until, false}}) {
        const auto at = CodeSigningClock::from_time_t(static_cast<std::time_t>(second.at));
        // The certificate check alone and the whole check have to agree at each edge. If they
        // differed, a kept verdict would answer otherwise than a full check made at the same
        // second.
        EXPECT_EQ(CodeSignatureCheck::leafIsTrustedForCodeSigning(*leafDER, *rootDER, at), second.verifies) << second.name;
        EXPECT_EQ(CodeSignatureCheck::verifiedManifest(app.string(), trust, at).has_value(), second.verifies) << second.name;
    }

    Bytes altered = *signature;
    // Flipping one bit keeps the length the same, so only the content can reveal the change.
    altered.back() ^= 0x01;
    writeBytes(signatureFile, altered);
    EXPECT_FALSE(CodeSignatureCheck::verifiedManifest(app.string(), trust, now));
    // With the old bytes back, the check passes again: the refusal in between has not spoiled the
    // result for the unchanged files.
    writeBytes(signatureFile, *signature);
    EXPECT_TRUE(CodeSignatureCheck::verifiedManifest(app.string(), trust, now));
}

TEST(CodeSignatureCheck, ProtectedInstallRefusesGroupWritableObjects) {
    BuildTreeTemporaryFolder folder;
    const fs::path app = copyStagedBundle(folder.path());
    // The staged copy has to pass first, otherwise the refusals below would prove nothing about
    // the permission bits.
    EXPECT_TRUE(CodeSignatureCheck::isProtectedInstall(app.string()));
    fs::permissions(app / "Contents/Resources/bip39-english.txt", fs::perms::group_write, fs::perm_options::add);
    EXPECT_FALSE(CodeSignatureCheck::isProtectedInstall(app.string()));
    // Taken back before the next step, so the folder above the bundle is the only thing left to
    // object to.
    fs::permissions(app / "Contents/Resources/bip39-english.txt", fs::perms::group_write, fs::perm_options::remove);
    // Whoever may write in the folder that holds the bundle could move it away and put another in
    // its place, however strict the modes inside are.
    fs::permissions(folder.path(), fs::perms::others_write, fs::perm_options::add);
    EXPECT_FALSE(CodeSignatureCheck::isProtectedInstall(app.string()));
}

// The walk reaches every level of the bundle through the folder above it, and never what a link
// in it names.
TEST(CodeSignatureCheck, ProtectedInstallLooksAtEveryLevelAndFollowsNoLink) {
    BuildTreeTemporaryFolder folder;
    // Lies beside the bundles and not in them, so the walk could get to its open file only by
    // following the link one case makes.
    const fs::path outside = folder.path() / "outside";
    fs::create_directory(outside);
    writeBytes(outside / "open-to-all", bytesOf("x"));
    fs::permissions(outside / "open-to-all", fs::perms::others_write, fs::perm_options::add);
    const std::string helper = "Contents/Helpers/Vantle Recovery.app/Contents/MacOS";
    // Inside this test the name hides the alias for the policy error's kind declared at the top of
    // the namespace.
    struct Case {
        const char* title;
        std::function<void(const fs::path&)> change;
        bool protectedInstall;
    };
    const std::vector<Case> cases = {
        {"as staged", [](const fs::path&) {}, true},
        {"a group-writable executable five folders down",
         [&](const fs::path& app) {
             fs::permissions(app / helper / "VantleRecoveryHelper", fs::perms::group_write, fs::perm_options::add);
         },
         false},
        {"a folder others may write five folders down",
         [&](const fs::path& app) {
             // The folder stays empty: its own mode must be enough for a refusal, because others
             // could add files to it.
             fs::create_directory(app / helper / "extra");
             fs::permissions(app / helper / "extra", fs::perms::others_write, fs::perm_options::add);
         },
         false},
        {"a file others may write below a new folder",
         [&](const fs::path& app) {
             fs::create_directories(app / helper / "a" / "b");
             writeBytes(app / helper / "a" / "b" / "file", bytesOf("x"));
             fs::permissions(app / helper / "a" / "b" / "file", fs::perms::others_write, fs::perm_options::add);
         },
         false},
        {"a link to a folder holding a file others may write",
         [&](const fs::path& app) { fs::create_directory_symlink(outside, app / helper / "linked"); }, true},
        {"folders nested deeper than any bundle",
         [](const fs::path& app) {
             fs::path deep = app / "Contents/Resources";
             // Forty levels, none opened to others by this case, so the depth itself is the reason
             // for the refusal. A walk that stops at a limit must refuse and not pass what it
             // hasn't looked at.
             for (int level = 0; level < 40; ++level) deep /= "d";
             fs::create_directories(deep);
         },
         false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Each case gets its own copy, Case0.app, Case1.app and so on, because the changes are
        // never undone.
        const fs::path app = copyStagedBundle(folder.path(), "Case" + std::to_string(index++) + ".app");
        c.change(app);
        EXPECT_EQ(CodeSignatureCheck::isProtectedInstall(app.string()), c.protectedInstall);
    }
}

// A group of this system other than root's, to stand in for the protected group; nothing when
// the system has none of the usual ones.
std::optional<std::pair<std::string, gid_t>> standInGroup() {
    // The names differ between Linux distributions, so the first one that exists is taken.
    // getgrnam returns a pointer to storage it reuses, which is why the id is copied out at once.
    for (const char* name : {"nogroup", "nobody", "users", "daemon"}) {
        if (const struct group* entry = ::getgrnam(name); entry != nullptr && entry->gr_gid != 0)
            return std::pair{std::string(name), entry->gr_gid};
    }
    return std::nullopt;
}

// Lets the form rule run on systems without the real protected group, by having a group that does
// exist take its place for the length of one test.
class ExecutableFormRule : public ::testing::Test {
protected:
    void SetUp() override {
        auto group = standInGroup();
        if (!group) GTEST_SKIP() << "no group other than root's to stand in for the protected group";
        protectedGroup = group->second;
        TestHooks::setGroupOverride(group->first);
    }
    void TearDown() override { TestHooks::setGroupOverride(std::nullopt); }
    gid_t protectedGroup = 0;
};

TEST_F(ExecutableFormRule, EachComponentHasExactlyItsStagedAndItsInstalledForm) {
    using enum ExecutableForm;
    // Only has to differ from the protected id. No such group need exist, because the statuses
    // below are filled in by hand and no file is touched.
    const gid_t otherGroup = protectedGroup + 1;
    const uid_t user = 1000;
    struct Row {
        const char* situation;
        const char* component;
        uid_t owner;
        gid_t group;  // 0 stands for the protected group's id
        mode_t mode;
        bool capability;
        std::optional<ExecutableForm> form;
    };
    // The app and the tool are installed setgid to the protected group; the broker is closed to
    // others instead. For those three the mode tells the forms apart, so a root-owned broker with
    // 0755 still counts as staged. The assist server has 0755 in both forms, so there the owner
    // decides: root means installed, an ordinary user means staged.
    const Row rows[] = {
        {"app as installed", "main", 0, 0, S_IFREG | 02755, false, installed},
        {"tool as installed", "cli", 0, 0, S_IFREG | 02755, false, installed},
        {"broker as installed", "custodyBroker", 0, 0, S_IFREG | 0750, false, installed},
        {"assist server as installed", "viridid", 0, otherGroup, S_IFREG | 0755, false, installed},
        {"recovery helper as installed", "recoveryHelper", 0, otherGroup, S_IFREG | 0755, false, installed},
        {"app as staged", "main", user, otherGroup, S_IFREG | 0755, false, staged},
        {"broker as staged", "custodyBroker", user, otherGroup, S_IFREG | 0755, false, staged},
        {"assist server as staged", "viridid", user, otherGroup, S_IFREG | 0755, false, staged},
        {"app setgid to another group", "main", 0, otherGroup, S_IFREG | 02755, false, std::nullopt},
        {"app setgid but not root's", "main", user, 0, S_IFREG | 02755, false, std::nullopt},
        {"app setuid and setgid", "main", 0, 0, S_IFREG | 06755, false, std::nullopt},
        {"tool setuid", "cli", 0, 0, S_IFREG | 04755, false, std::nullopt},
        {"tool writable by its group", "cli", 0, 0, S_IFREG | 02775, false, std::nullopt},
        {"tool with a file capability", "cli", 0, 0, S_IFREG | 02755, true, std::nullopt},
        {"staged tool with a file capability", "cli", user, otherGroup, S_IFREG | 0755, true, std::nullopt},
        {"broker readable by everyone", "custodyBroker", 0, 0, S_IFREG | 0755, false, staged},
        {"broker of another group", "custodyBroker", 0, otherGroup, S_IFREG | 0750, false, std::nullopt},
        {"broker setgid", "custodyBroker", 0, 0, S_IFREG | 02750, false, std::nullopt},
        {"assist server setgid", "viridid", 0, 0, S_IFREG | 02755, false, std::nullopt},
        {"assist server closed to others", "viridid", 0, 0, S_IFREG | 0750, false, std::nullopt},
        {"app as a folder", "main", 0, 0, S_IFDIR | 02755, false, std::nullopt},
        {"no such component", "sixth", 0, 0, S_IFREG | 0755, false, std::nullopt},
    };
    for (const Row& row : rows) {
        struct stat status {};
        status.st_uid = row.owner;
        // The table can't hold the group's id, which is known only at run time, so 0 is replaced
        // here. Root's real group therefore can't be expressed in a row and has a test of its own
        // below.
        status.st_gid = row.group == 0 ? protectedGroup : row.group;
        status.st_mode = row.mode;
        EXPECT_EQ(CodeSignatureCheck::executableForm(row.component, status, row.capability), row.form) << row.situation;
    }
}

TEST_F(ExecutableFormRule, RootsOwnGroupIsNeverTheProtectedGroup) {
    TestHooks::setGroupOverride("root");
    // Zeroed, so the owner and the group are both root's and match the override just set.
    // Everything fits the app's installed form, and the refusal must come from the group being
    // root's.
    struct stat status {};
    status.st_mode = S_IFREG | 02755;
    EXPECT_EQ(CodeSignatureCheck::executableForm("main", status, false), std::nullopt);
}

TEST_F(ExecutableFormRule, TheSignedTreeDigestIsTheSameForBothFormsAndOnlyForThem) {
    BuildTreeTemporaryFolder folder;
    const fs::path app = copyStagedBundle(folder.path());
    const std::string signedDigest = CodeSignatureCheck::signedTreeDigest(app.string());
    // The plain digest of the same tree with the same entries left out, as a measure of what the
    // signed digest adjusts.
    const std::string rawDigest = BundleTree::snapshot(app.string(), CodeSigningManifest::leftOutOfTree()).digest;
    EXPECT_EQ(signedDigest, rawDigest) << "a staged bundle is digested as it is";

    // The installed modes (the owner and group are the form check's business, not the digest's).
    fs::permissions(app / "Contents/MacOS/Vantle", fs::perms(02755), fs::perm_options::replace);
    fs::permissions(app / "Contents/MacOS/vantle", fs::perms(02755), fs::perm_options::replace);
    fs::permissions(app / "Contents/MacOS/vt-custody-broker", fs::perms(0750), fs::perm_options::replace);
    // The installed modes count as the staged ones, so a single signature covers the bundle before
    // and after installation.
    EXPECT_EQ(CodeSignatureCheck::signedTreeDigest(app.string()), signedDigest);
    // The plain digest does change, which proves that modes are part of it and that the equality
    // above is no accident.
    EXPECT_NE(BundleTree::snapshot(app.string(), CodeSigningManifest::leftOutOfTree()).digest, rawDigest);

    // Modes that belong to neither form of the file in question. 0750 is right for the broker, but
    // on the tool or the assist server it must change the digest, so the adjustment has to go by
    // component.
    for (const auto& [file, mode] : std::vector<std::pair<const char*, int>>{
             {"Contents/MacOS/Vantle", 04755}, {"Contents/MacOS/vt-assistd", 0750}, {"Contents/MacOS/vantle", 0750}}) {
        // Restored at the end of each round, so exactly one file is out of form whenever the
        // digest is taken.
        const auto before = fs::status(app / file).permissions();
        fs::permissions(app / file, fs::perms(mode), fs::perm_options::replace);
        EXPECT_NE(CodeSignatureCheck::signedTreeDigest(app.string()), signedDigest) << file;
        fs::permissions(app / file, before, fs::perm_options::replace);
    }
}

// The running-code check of a process that holds the protected group, as the user's other
// processes see it: the kernel hides which file it runs (its effective group is not its real one,
// so it is not dumpable), and only the kernel's record of this user holding the group may stand in
// for that, for a component that can hold the group, with everything on disk still checked.
TEST(CodeSignatureCheck, AHiddenExecutableIsTakenOnlyWithTheRecordOfTheProtectedGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process with an effective group apart from its real one";
    constexpr uid_t ordinary = 65534;
    constexpr gid_t ordinaryGroup = 65534;
    // The checks run as an ordinary user, who must be able to reach the staged bundle; in a closed
    // folder they would fail for a reason that has nothing to do with the rule.
    if (auto closed = vantle::testing::folderClosedToOthers(stagedBundle())) GTEST_SKIP() << *closed << " is closed to other users";
    // A group of the system, neither root's nor the ordinary user's, stands in for the protected one.
    const auto standIn = vantle::testing::systemStandInGroup(ordinaryGroup);
    if (!standIn) GTEST_SKIP() << "no group to stand in for the protected group";
    const std::string groupName = standIn->name;
    const gid_t group = standIn->id;

    const fs::path stagedCli = stagedBundle() / "Contents/MacOS/vantle";
    // Stopped right after it started the staged tool, as the ordinary user holding the group.
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(ordinaryGroup, group, group) != 0 || ::setresuid(ordinary, ordinary, ordinary) != 0)
            ::_exit(10);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        // Being traced, the child stops as soon as execve succeeds, before the tool runs any
        // instruction. It then stays a live process of that executable for as long as the checks
        // need it.
        char* argv[] = {const_cast<char*>(stagedCli.c_str()), nullptr};
        char* environment[] = {nullptr};
        ::execve(stagedCli.c_str(), argv, environment);
        ::_exit(127);
    }
    int holderStatus = 0;
    ASSERT_EQ(::waitpid(holder, &holderStatus, 0), holder);
    // Had the change of ids or the exec failed, the child would have exited with 10 or 127 and not
    // stopped, so the test ends here and doesn't check the wrong process.
    ASSERT_TRUE(WIFSTOPPED(holderStatus));

    // An equally signed copy in a folder others could write: what it proves is still checked.
    BuildTreeTemporaryFolder exposed;
    // Opened to everyone on purpose: the copy's own files are as staged, and only the folder above
    // makes the path replaceable.
    fs::permissions(exposed.path(), fs::perms(0777), fs::perm_options::replace);
    const fs::path exposedCli = copyStagedBundle(exposed.path()) / "Contents/MacOS/vantle";

    struct Row {
        const char* situation;
        std::string component;
        fs::path expected;
        std::optional<RecordedProcessIds> recorded;
        std::string outcome;
    };
    // The first row is the only one that may pass, and each later one changes a single part of it.
    // A refusal of the process gives the component's name, while one about the expected path gives
    // the name with "-path", so the last row shows that a matching record doesn't excuse the check
    // on disk.
    const std::vector<Row> rows = {
        {"the record of the user holding the group", "cli", stagedCli, RecordedProcessIds{ordinary, group}, "passed"},
        {"no record", "cli", stagedCli, std::nullopt, "cli"},
        {"a record of another group", "cli", stagedCli, RecordedProcessIds{ordinary, ordinaryGroup}, "cli"},
        {"a record of another user", "cli", stagedCli, RecordedProcessIds{ordinary - 1, group}, "cli"},
        {"a component that cannot hold the group", "viridid", stagedBundle() / "Contents/MacOS/vt-assistd",
         RecordedProcessIds{ordinary, group}, "viridid"},
        {"an expected executable others could replace", "cli", exposedCli, RecordedProcessIds{ordinary, group}, "cli-path"},
    };

    // The checks as the ordinary user without the group, one outcome per line.
    int results[2];
    // A failed expectation in a child process would never reach this test's result, so the child
    // sends its outcomes as text through a pipe and the parent judges them.
    ASSERT_EQ(::pipe2(results, O_CLOEXEC), 0);
    const pid_t observer = ::fork();
    ASSERT_GE(observer, 0);
    // A process of its own, because root can't be taken back once all three user ids are given up.
    // It leaves through _exit, so it never carries on with the test run it was copied from.
    if (observer == 0) {
        ::close(results[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(ordinaryGroup, ordinaryGroup, ordinaryGroup) != 0 ||
            ::setresuid(ordinary, ordinary, ordinary) != 0)
            ::_exit(10);
        // Set after the fork, so it changes only this child's copy; the parent sets its own
        // further down.
        TestHooks::setGroupOverride(groupName);
        std::string report = ProcessIdentity::executableIsHidden(holder) ? "hidden\n" : "shown\n";
        try {
            const auto trust = CodeSigningTrust::ofBundle(stagedBundle());
            for (const Row& row : rows) {
                std::string outcome = "passed";
                // Caught for each row, so a refusal gives one line and the next row still runs.
                try {
                    CodeSignatureCheck::verifyRunningProcess(holder, row.expected.string(), row.component, trust, CodeSigningClock::now(),
                                                             row.recorded);
                } catch (const PrivateCodeSigningPolicyError& error) {
                    // Any other kind of error gets a prefix that no expected outcome has, so it
                    // can't be mistaken for the refusal a row asks for.
                    outcome = error.kind() == Case::invalidCode ? error.detail() : std::string("other: ") + error.what();
                }
                report += outcome + "\n";
            }
        } catch (const std::exception& error) {
            // Takes what goes wrong outside the rows' own handling, such as reading the bundle's
            // policy. The rows then lack their lines, and the parent prints the whole report.
            report += std::string("trust: ") + error.what() + "\n";
        }
        (void)!::write(results[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(results[1]);
    std::string report;
    char buffer[1024];
    // Ends when read returns 0, which happens only after each write end is closed, hence the
    // parent closed its own first. Reading before waiting also means that a long report can't
    // leave the child blocked on a full pipe.
    for (ssize_t got; (got = ::read(results[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(got));
    ::close(results[0]);
    int observerStatus = 0;
    ASSERT_EQ(::waitpid(observer, &observerStatus, 0), observer);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // The stopped holder has been killed and reaped by now, so a failure here leaves no process
    // behind.
    ASSERT_TRUE(WIFEXITED(observerStatus) && WEXITSTATUS(observerStatus) == 0);

    std::istringstream lines(report);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    // The other rows depend on this: if the executable were visible, the record would not be what
    // decides them.
    EXPECT_EQ(line, "hidden");
    for (const Row& row : rows) {
        // The lines come in the order of the rows. A missing one means the child broke off early,
        // and then comparing further would make no sense.
        ASSERT_TRUE(std::getline(lines, line)) << report;
        EXPECT_EQ(line, row.outcome) << row.situation;
    }

    // Where the kernel shows the file (root sees it), it is compared even with the record of the
    // group: a process that runs the copy is not the staged tool.
    TestHooks::setGroupOverride(groupName);
    const pid_t copyHolder = ::fork();
    ASSERT_GE(copyHolder, 0);
    if (copyHolder == 0) {
        // Only the groups change; the user stays root, so this holder matches the record {0,
        // group} given below.
        if (::setresgid(0, group, group) != 0) ::_exit(10);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        char* argv[] = {const_cast<char*>(exposedCli.c_str()), nullptr};
        char* environment[] = {nullptr};
        ::execve(exposedCli.c_str(), argv, environment);
        ::_exit(127);
    }
    ASSERT_EQ(::waitpid(copyHolder, &holderStatus, 0), copyHolder);
    // The folder is closed again before the check, so its open mode can't be the reason for the
    // refusal. What remains is that the process runs the copy while the staged tool is expected.
    fs::permissions(exposed.path(), fs::perms(0755), fs::perm_options::replace);
    std::string shownOutcome = "passed";
    try {
        // Called by root, to whom the kernel shows the executable. The record is correct, but it
        // may stand in only for a path that is hidden, so the two paths are compared and differ.
        CodeSignatureCheck::verifyRunningProcess(copyHolder, stagedCli.string(), "cli", CodeSigningTrust::ofBundle(stagedBundle()),
                                                 CodeSigningClock::now(), RecordedProcessIds{0, group});
    } catch (const PrivateCodeSigningPolicyError& error) {
        shownOutcome = error.detail();
    }
    ::kill(copyHolder, SIGKILL);
    ::waitpid(copyHolder, nullptr, 0);
    // This test has no fixture to clear the override, so it is done here, ahead of the final
    // expectation.
    TestHooks::setGroupOverride(std::nullopt);
    EXPECT_EQ(shownOutcome, "cli-path");
}

}  // namespace
}  // namespace vantle::testing
