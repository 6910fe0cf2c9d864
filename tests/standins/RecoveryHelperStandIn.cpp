// Plays the recovery helper over the real channel on its standard input and output, for the
// launcher's tests. What it does comes from the file "recovery-helper-script" in its home (one
// word: phrase, phrase-other-domain, phrase-twice, cancel, cancel-after-root, enroll, restore,
// restore-then-exit (the records sent, then gone before the app's answer), exit); it notes what it received in "recovery-helper-log" there.
// Before its last message it waits until "recovery-helper-continue" exists in the home, when the script's second word is "wait", so a test
// can look at the world while the helper runs.
// Where the home holds ".receiver-standin/" (a test that probes the helper made it), it ends only
// once a same-user prober has tried it as this program, as the receiver stand-in does
// (ProberMark.h).

#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRecoveryChannel/RecoveryProcessChannel.h"
#include "VantleRecoveryChannel/RecoveryProcessFraming.h"
#include "ProberMark.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

using namespace vantle;

namespace {

std::filesystem::path home() {
    const char* value = std::getenv("HOME");
    return value != nullptr ? std::filesystem::path(value) : std::filesystem::path("/");
}

void note(const std::string& line) { std::ofstream(home() / "recovery-helper-log", std::ios::app) << line << "\n"; }

void waitIfAsked(bool wait) {
    if (!wait) return;
    note("waiting");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!std::filesystem::exists(home() / "recovery-helper-continue") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Records of the capsule: "sourceId recordId hex" lines of "recovery-helper-capsule"; the device
// key's hex in "recovery-helper-device-key".
RecoveryProcessRestorePayload capsule() {
    std::vector<RecoveryVaultRestoredRecord> records;
    std::ifstream in(home() / "recovery-helper-capsule");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        RecoveryVaultRestoredRecord record;
        std::string hex;
        fields >> record.sourceId >> record.recordId >> hex;
        record.classification = RecoveryClassification::rewrapOnRestore;
        Bytes value = Hex::decode(hex).value_or(Bytes{});
        record.value = SecretBytes::adopt(value);
        records.push_back(std::move(record));
    }
    std::string keyHex;
    std::ifstream(home() / "recovery-helper-device-key") >> keyHex;
    Bytes key = Hex::decode(keyHex).value_or(Bytes{});
    // The head the records come from, when "recovery-helper-head" holds "vaultId generation digest".
    std::optional<RecoveryKnownVaultHead> head;
    std::string vaultId, digest;
    std::int64_t generation = 0;
    if (std::ifstream(home() / "recovery-helper-head") >> vaultId >> generation >> digest)
        head = RecoveryKnownVaultHead{vaultId, RecoveryVaultHead{generation, digest}};
    return RecoveryProcessRestorePayload::make(std::move(records), SecretBytes::adopt(key), std::move(head));
}

// The prober's mark of this process, where a test probes it; empty otherwise.
std::string proberMark() {
    const std::filesystem::path folder = home() / ".receiver-standin";
    return std::filesystem::is_directory(folder) ? standins::proberMark(folder.string() + "/") : std::string();
}

int play();

}  // namespace

int main() {
    // A try before this program ran (on the app's copy that became it) is not a try of it.
    const std::string mark = proberMark();
    if (!mark.empty()) (void)::unlink(mark.c_str());
    const int status = play();
    if (!mark.empty()) standins::awaitProber(mark);
    return status;
}

namespace {

int play() {
    std::string action;
    std::string modifier;
    std::ifstream(home() / "recovery-helper-script") >> action >> modifier;
    const bool wait = modifier == "wait";
    RecoveryProcessPipe pipe(0, 1);
    try {
        RecoveryProcessChannel channel = RecoveryProcessChannel::openAsHelper(pipe);
        note("hello");
        if (const auto& known = channel.session().bootstrap().lastSeenHead)
            note("known-head " + known->vaultId + " " + std::to_string(known->head.generation) + " " + known->head.manifestDigest);
        // What the app gave it: every variable's name, and the working folder.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text(*entry);
            note("env " + text.substr(0, text.find('=')) + (text.starts_with("PATH=") ? " " + text.substr(5) : std::string()));
        }
        note("cwd " + std::filesystem::current_path().string());
        using Result = RecoveryProcessCompletionResult;
        if (action == "exit") return 0;
        if (action == "cancel") {
            waitIfAsked(wait);
            channel.send(RecoveryProcessCompletionPayload{Result::cancelled});
            return 0;
        }
        if (action.starts_with("phrase") || action == "cancel-after-root") {
            const auto request = channel.receive<RecoveryProcessPhraseRequestPayload>();
            note("phrase-request " + request.domain.identifier());
            PhraseRootDomain domain = request.domain;
            if (action == "phrase-other-domain") {
                domain = domain.kind() == PhraseRootDomain::Kind::personal ? PhraseRootDomain("other") : PhraseRootDomain::personal();
            }
            waitIfAsked(wait);
            channel.send(RecoveryProcessPhraseRootPayload::make(domain, SecretBytes(Bytes(32, 0x11))));
            const auto answer = channel.receive<RecoveryProcessCompletionPayload>();
            note(std::string("answer ") + (answer.result == Result::phraseStored ? "phrase-stored" : "write-refused"));
            if (answer.result != Result::phraseStored) return 0;
            channel.send(RecoveryProcessCompletionPayload{action == "cancel-after-root" ? Result::cancelled : Result::phraseCreated});
            return 0;
        }
        if (action == "enroll") {
            const auto inventory = channel.receive<RecoveryProcessInventoryPayload>();
            for (const auto& item : inventory.items) {
                note("inventory " + item.sourceId + " " + (item.value ? Hex::encode(item.value->exposedView()) : std::string("-")));
            }
            for (const auto& sourceId : inventory.leftBehind) note("left-behind " + sourceId);
            waitIfAsked(wait);
            channel.send(RecoveryProcessCompletionPayload{Result::enrolled});
            return 0;
        }
        if (action == "restore-then-exit") {
            channel.send(capsule());
            note("gone");
            return 0;
        }
        if (action == "restore") {
            waitIfAsked(wait);
            channel.send(capsule());
            const auto answer = channel.receive<RecoveryProcessCompletionPayload>();
            note(std::string("answer ") + (answer.result == Result::restored ? "restored" : "write-refused"));
            if (answer.result != Result::restored) return 0;
            channel.send(RecoveryProcessCompletionPayload{Result::restored});
            return 0;
        }
    } catch (const std::exception& error) {
        note(std::string("error ") + error.what());
        return 1;
    }
    return 2;
}

}  // namespace
