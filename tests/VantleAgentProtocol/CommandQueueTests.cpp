/*
 * Checks how local private-update requests, their receipts and the posted command files look on
 * disk and in JSON, and which inputs are refused. Most tests start from the one valid request
 * built by validRequest() and change a single thing, so a refusal can be traced to that change.
 * Values go out through bridgeJSON() and BridgeJSON::encodeString() and come back through
 * decodeStrict(), decode() or answering(), which are compared with the original object. Tests that
 * write files use a temporary folder, either passed as the base or set as the home override, so
 * the user's own data folder is not used.
 */
#include "VantleAgentProtocol/LocalPrivateUpdateReceipt.h"
#include "VantleAgentProtocol/LocalPrivateUpdateRequest.h"
#include "VantleAgentProtocol/RemoteCommand.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// The prefix is followed by 32 lower-case hex digits: 16 times 'a' and then the 16 digits 0 to f.
// The table below shows that 31 or 33 digits are refused.
const std::string validId = "lupd_" + std::string(16, 'a') + "0123456789abcdef";

LocalPrivateUpdateRequest validRequest() {
    return LocalPrivateUpdateRequest(validId, LocalPrivateUpdateRequest::Mode::install, "/Users/me/Downloads/Vantle-0.9.107.zip",
                                     "/Users/me/Downloads/manifest.json");
}

// The order of directory_iterator is unspecified, so the names are sorted before they are compared
// with a fixed list.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RemoteCommand, RawValuesRoundTrip) {
    for (auto c : RemoteCommand::allCases) EXPECT_EQ(RemoteCommand::fromRawValue(RemoteCommand(c).rawValue()), RemoteCommand(c));
    EXPECT_EQ(RemoteCommand(RemoteCommand::Case::localUpdate).rawValue(), "local-update");
    EXPECT_FALSE(RemoteCommand::fromRawValue("Update").has_value());
}

// Four posts leave three files, because the file is named after the kind of command and the second
// show-setup lands on the same name as the first. The content carries what the name doesn't: "1"
// for show-setup, the posted text for pair, and the JSON request for local-update.
TEST(RemoteCommand, PostingLeavesOneFilePerKindInAPrivateFolder) {
    TemporaryFolder temp{"vt-commands"};
    const auto base = temp.path() / "Vantle";
    RemoteCommand(RemoteCommand::Case::showSetup).post(base);
    RemoteCommand(RemoteCommand::Case::showSetup).post(base);
    RemoteCommand::postPair("alpha", base);
    RemoteCommand::postLocalUpdate(validRequest(), base);
    const auto folder = RemoteCommand::directory(base);
    EXPECT_EQ(folder, base / "commands");
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"local-update", "pair", "show-setup"}));
    EXPECT_EQ(stringOf(PrivateFiles::read(folder / "show-setup", 10)), "1");
    EXPECT_EQ(stringOf(PrivateFiles::read(folder / "pair", 10)), "alpha");
    EXPECT_EQ(LocalPrivateUpdateRequest::decodeStrict(PrivateFiles::read(folder / "local-update", 16384)), validRequest());
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    // The mask drops the file-type bits of st_mode, leaving the permissions: full access for the
    // owner, none for group or others.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST(RemoteCommand, TheDefaultFolderIsInTheUsersDataFolderAndAnInvalidRequestTouchesNothing) {
    TemporaryFolder temp{"vt-commands"};
    TestHooks::setHomeOverride(temp.path());
    EXPECT_EQ(RemoteCommand::directory(), temp.path() / ".local/share/Vantle/commands");
    auto bad = validRequest();
    // A relative path makes the request invalid. The post must throw before it creates any folder,
    // which is why the check after it looks for .local itself and not just for the command file.
    // It also shows that asking for directory() above created nothing.
    bad.artifactPath = "relative.zip";
    EXPECT_THROW(RemoteCommand::postLocalUpdate(bad), LocalPrivateUpdateRequestError);
    EXPECT_FALSE(fs::exists(temp.path() / ".local"));
    EXPECT_EQ(LocalPrivateUpdateRequest::receiptPath(validId),
              temp.path() / ".local/share/Vantle/LocalPrivateUpdates/v1/receipts" / (validId + ".json"));
    // The override outlives this test unless it is cleared, and later tests would then resolve
    // their paths inside a temporary folder that is gone.
    TestHooks::setHomeOverride(std::nullopt);
}

TEST(LocalPrivateUpdateRequest, ValidationTable) {
    struct Row {
        const char* situation;
        // Edits a valid request in place, so a row names just the member it spoils.
        std::function<void(LocalPrivateUpdateRequest&)> change;
        bool valid;
    } rows[] = {
        {"as made", [](auto&) {}, true},
        {"upper-case ZIP extension", [](auto& r) { r.artifactPath = "/tmp/update.ZIP"; }, true},
        {"31 hex digits", [](auto& r) { r.requestId = "lupd_" + std::string(31, 'a'); }, false},
        {"33 hex digits", [](auto& r) { r.requestId = "lupd_" + std::string(33, 'a'); }, false},
        {"upper-case hex digit", [](auto& r) { r.requestId = "lupd_" + std::string(31, 'a') + "A"; }, false},
        {"other prefix", [](auto& r) { r.requestId = "lupx_" + std::string(32, 'a'); }, false},
        {"other schema", [](auto& r) { r.schemaVersion = "vantle.local-private-update.v2"; }, false},
        {"relative artifact", [](auto& r) { r.artifactPath = "tmp/update.zip"; }, false},
        {"dot-dot component", [](auto& r) { r.artifactPath = "/tmp/../update.zip"; }, false},
        {"dot component", [](auto& r) { r.artifactPath = "/tmp/./update.zip"; }, false},
        {"doubled slash", [](auto& r) { r.artifactPath = "/tmp//update.zip"; }, false},
        {"trailing slash", [](auto& r) { r.artifactPath = "/tmp/update.zip/"; }, false},
        {"newline", [](auto& r) { r.artifactPath = "/tmp/up\ndate.zip"; }, false},
        {"delete character",
         [](auto& r) {
             // The literal is split because a hex escape takes in all hex digits that follow it:
             // unsplit, the 'd' and 'a' of "date" would become part of the escape.
             r.artifactPath =
                 "/tmp/up\x7f"
                 "date.zip";
         },
         false},
        {"other extension", [](auto& r) { r.artifactPath = "/tmp/update.tar"; }, false},
        {"manifest not json", [](auto& r) { r.manifestPath = "/tmp/manifest.txt"; }, false},
        {"over 4096 bytes", [](auto& r) { r.artifactPath = "/" + std::string(4093, 'a') + ".zip"; }, false},
        {"same paths", [](auto& r) { r.manifestPath = r.artifactPath = "/tmp/same.json"; }, false},
    };
    for (const auto& row : rows) {
        // A fresh request per row keeps one row's change from reaching the next.
        auto request = validRequest();
        row.change(request);
        if (row.valid) {
            EXPECT_NO_THROW(request.validate()) << row.situation;
            continue;
        }
        // A try block instead of EXPECT_THROW, so that the text can be compared too. Refused rows
        // share one sentence; it doesn't say which rule was broken, so the situation is added to
        // the failure output.
        try {
            request.validate();
            ADD_FAILURE() << row.situation;
        } catch (const LocalPrivateUpdateRequestError& error) {
            EXPECT_STREQ(error.what(), "The local private-update request is malformed") << row.situation;
        }
    }
}

TEST(LocalPrivateUpdateRequest, DecodeStrictRefusesEveryOtherShape) {
    const std::string good = BridgeJSON::encodeString(validRequest().bridgeJSON());
    EXPECT_EQ(LocalPrivateUpdateRequest::decodeStrict(viewOf(good)), validRequest());

    // Drops the closing brace of the good document, appends the member after a comma and closes it
    // again, which leaves well-formed JSON with one member too many.
    auto withMember = [&](const std::string& member) { return good.substr(0, good.size() - 1) + "," + member + "}"; };
    std::string padded = good;
    // Fills the document with trailing spaces to exactly 16384 bytes, the largest size accepted.
    // One more space, in the first malformed row, gives 16385 and is refused, although the JSON
    // itself is the same.
    padded.append(16384 - good.size(), ' ');
    const std::pair<const char*, std::string> malformed[] = {
        {"16385 bytes", padded + " "},
        {"extra member", withMember("\"extra\":\"x\"")},
        {"duplicated member", withMember("\"mode\":\"preflight\"")},
        {"missing member",
         R"({"schemaVersion":"vantle.local-private-update.v1","requestId":"x","mode":"install","artifactPath":"/a.zip"})"},
        {"number value", R"({"schemaVersion":1,"requestId":"x","mode":"install","artifactPath":"/a.zip","manifestPath":"/m.json"})"},
        {"top-level array", "[]"},
    };
    EXPECT_NO_THROW(LocalPrivateUpdateRequest::decodeStrict(viewOf(padded)));
    for (const auto& [situation, text] : malformed)
        EXPECT_THROW(LocalPrivateUpdateRequest::decodeStrict(viewOf(text)), LocalPrivateUpdateRequestError) << situation;

    std::string otherMode = good;
    // Nine is the length of "install" with its two quotes. A mode outside the known ones, like
    // text that isn't JSON, surfaces as DocumentError, whereas a wrong size or set of members is a
    // LocalPrivateUpdateRequestError.
    otherMode.replace(otherMode.find("\"install\""), 9, "\"upgrade\"");
    EXPECT_THROW(LocalPrivateUpdateRequest::decodeStrict(viewOf(otherMode)), DocumentError);
    EXPECT_THROW(LocalPrivateUpdateRequest::decodeStrict(viewOf("{not json")), DocumentError);
}

TEST(LocalPrivateUpdateReceipt, KeepsFiveHundredCharactersAndLeavesAbsentMembersOut) {
    LocalPrivateUpdateReceipt refused(validId, LocalPrivateUpdateRequest::Mode::preflight, LocalPrivateUpdateReceipt::Result::refused, {},
                                      {}, std::string(600, 'x'));
    // The constructor does the cutting, 600 characters down to 500, so the object compared after
    // decoding already holds the short message.
    EXPECT_EQ(refused.message, std::string(500, 'x'));
    const std::string encoded = BridgeJSON::encodeString(refused.bridgeJSON());
    EXPECT_EQ(encoded.find("\"version\""), std::string::npos);
    EXPECT_EQ(encoded.find("\"artifactSHA256\""), std::string::npos);
    EXPECT_EQ(LocalPrivateUpdateReceipt::decode(viewOf(encoded)), refused);

    std::string accents;
    // An 'e' followed by a combining acute accent is one visible character, two code points and
    // three bytes in UTF-8.
    for (int i = 0; i < 501; ++i) accents += "e\u0301";
    LocalPrivateUpdateReceipt passed(validId, LocalPrivateUpdateRequest::Mode::install, LocalPrivateUpdateReceipt::Result::handoffAccepted,
                                     "0.9.107", std::string(64, 'a'), accents);
    // 500 visible characters are 1500 bytes here. Counting bytes would keep 500 bytes, and
    // counting code points 750, so this pins the limit to whole characters and keeps an accent
    // with its letter.
    EXPECT_EQ(passed.message, accents.substr(0, 500 * 3));
    const std::string full = BridgeJSON::encodeString(passed.bridgeJSON());
    EXPECT_NE(full.find("\"result\":\"handoff-accepted\""), std::string::npos);
    EXPECT_NE(full.find("\"schemaVersion\":\"vantle.local-private-update-receipt.v1\""), std::string::npos);
    EXPECT_EQ(LocalPrivateUpdateReceipt::decode(viewOf(full)), passed);
}

// Compares whole texts, so member order and escaping are fixed as well: members come out in
// alphabetical order and a slash is written as \/. Absent version and digest members vanish, while
// an empty message stays as "".
TEST(LocalPrivateUpdate, TheRequestAndItsReceiptAreWrittenAsTheseExactDocuments) {
    const std::string id = "\"requestId\":\"" + validId + "\"";
    struct Case {
        const char* what;
        BridgeJSONValue document;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"request", validRequest().bridgeJSON(),
         R"({"artifactPath":"\/Users\/me\/Downloads\/Vantle-0.9.107.zip","manifestPath":"\/Users\/me\/Downloads\/manifest.json",)"
         R"("mode":"install",)" +
             id + R"(,"schemaVersion":"vantle.local-private-update.v1"})"},
        {"receipt with every member",
         LocalPrivateUpdateReceipt(validId, LocalPrivateUpdateRequest::Mode::install, LocalPrivateUpdateReceipt::Result::handoffAccepted,
                                   "0.9.107", std::string(64, 'a'), "Installing.")
             .bridgeJSON(),
         R"({"artifactSHA256":")" + std::string(64, 'a') + R"(","message":"Installing.","mode":"install",)" + id +
             R"(,"result":"handoff-accepted","schemaVersion":"vantle.local-private-update-receipt.v1","version":"0.9.107"})"},
        {"receipt without version or digest",
         LocalPrivateUpdateReceipt(validId, LocalPrivateUpdateRequest::Mode::preflight, LocalPrivateUpdateReceipt::Result::preflightPassed,
                                   {}, {}, "")
             .bridgeJSON(),
         R"({"message":"","mode":"preflight",)" + id +
             R"(,"result":"preflight-passed","schemaVersion":"vantle.local-private-update-receipt.v1"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(BridgeJSON::encodeString(c.document), c.text) << c.what;
}

// The tool polls the receipt path until a receipt answers its request: anything else there (half
// written, another request's, another mode's or another schema's) is read again later.
TEST(LocalPrivateUpdateReceipt, OnlyAWholeReceiptOfThisRequestAnswersIt) {
    const LocalPrivateUpdateRequest request = validRequest();
    const LocalPrivateUpdateReceipt receipt(validId, request.mode, LocalPrivateUpdateReceipt::Result::handoffAccepted, "0.9.107",
                                            std::string(64, 'a'), "Handed to the supervisor");
    const std::string whole = BridgeJSON::encodeString(receipt.bridgeJSON());
    EXPECT_EQ(LocalPrivateUpdateReceipt::answering(viewOf(whole), request), receipt);

    // Replaces the first occurrence in a copy of the whole receipt. The text sought must be there,
    // since replace() throws out_of_range when find() returns npos.
    auto edited = [&](const std::string& from, const std::string& to) {
        std::string text = whole;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The edited rows stay well-formed JSON and differ from the true answer in one value each, so
    // the refusal comes from that value.
    const std::pair<const char*, std::string> unanswered[] = {
        {"half written", whole.substr(0, whole.size() / 2)},
        {"empty", ""},
        {"another request", edited(validId, "lupd_" + std::string(32, 'b'))},
        {"another mode", edited("\"install\"", "\"preflight\"")},
        {"another schema", edited("receipt.v1", "receipt.v2")},
        {"an unknown result", edited("handoff-accepted", "installed")},
    };
    // An unfit text gives an empty result and no exception; a throw would fail this test.
    for (const auto& [situation, text] : unanswered) EXPECT_FALSE(LocalPrivateUpdateReceipt::answering(viewOf(text), request)) << situation;
}

}  // namespace
}  // namespace vantle
