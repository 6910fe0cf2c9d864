#pragma once

// The one privileged step of an update: run as root (through pkexec), it does exactly three things
// to the installed bundle and nothing else.
//
//   install <transaction> <work folder>   put the verified candidate in place, keeping the old one
//   finish <transaction>                  the candidate proved its start: the kept copy goes for good
//   rollback <transaction>                put the kept copy back
//
// It trusts nothing the person's side says: it opens the work folder by descriptor, requires it
// to be the calling user's private "vt-update-<uuid>" folder, checks the signed release manifest
// there against the release key built into it, copies the archive into root's own file while
// hashing it, expands that copy itself, and verifies the app against the code-signing policy of the
// installed copy, in its installed form, with a version strictly newer than the installed one.
//
// The candidate is built inside a root-only folder (0700) beside the installed bundle,
// ".Vantle-<transaction>", under the installed bundle's own name; then the two bundles trade
// places in one renameat2(RENAME_EXCHANGE). At every instant one whole bundle stands at the
// installed location, and from the moment the previous one is moved aside no one but root can
// reach it, so none of its set-group-ID programs can be started any more. A kept copy goes back only
// in its installed form and as its code-signing policy demands.
//
// Every transaction has one entry in the step's journal beside the installed bundle,
// ".Vantle-update-journal/<transaction>" (root's, readable by all): "open" from before anything
// changes, then "final" once `finish` removed the kept copy (a rollback is refused from then on) or
// "rolled-back". An open entry names the supervisor that asked for it; once that process has gone,
// the next run of the step rolls the transaction back before its own command, and the app, at its
// next start, has it rolled back and records it. Which bundle the kept folder holds follows from
// the versions the entry records, so a step killed at any point is finished or undone by the next.
//
// It writes one line to standard output and exits with a status; it starts nothing and reads
// no network and no item store.

#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/CodeSignatureCheck.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/Files/FileStatus.h"

#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantle {

enum class UpdateInstallErrorCase {
    invalidArguments,
    unsafeWorkDirectory,
    unsafeInstallLocation,
    manifestRejected,
    artifactIntegrityRejected,
    candidateRejected,
    notNewer,
    installFailed,
    rollbackUnavailable,
    notPrivileged,
    transactionClosed,
};

class UpdateInstallError : public CaseError<UpdateInstallErrorCase> {
public:
    explicit UpdateInstallError(Case c);
    // "invalid-arguments", "unsafe-work-directory", ...: the word the answer line carries.
    static std::string_view code(Case c) noexcept;
};

namespace UpdateInstallStep {

inline constexpr std::string_view manifestName = "release-manifest.json";
inline constexpr std::string_view archiveName = "artifact.zip";

// What the step is given by its own installation, never by its caller.
struct Setting {
    std::filesystem::path installedApp;  // the install location, ".../Vantle.app"
    uid_t caller = 0;                    // the user who asked (PKEXEC_UID, else the real user)
    gid_t group = 0;                     // the protected group of the installed executables
    CodeSigningTrust trust;              // the installed copy's code-signing policy
    std::optional<P256PublicKey> releaseKey;
    // The process that asked (the step's parent: pkexec runs the step in its own place) and when
    // it started: an open transaction is that supervisor's until it has gone.
    pid_t supervisor = 0;
    std::uint64_t supervisorStart = 0;
};

// One transaction as the journal records it.
struct JournalEntry {
    enum class State { open, final, rolledBack };
    State state = State::open;
    uid_t caller = 0;
    pid_t supervisor = 0;
    std::uint64_t supervisorStart = 0;
    std::string previousVersion;
    std::string candidateVersion;
    std::string artifactSHA256;
    std::filesystem::path work;
    friend bool operator==(const JournalEntry&, const JournalEntry&) = default;

    // One line: "vantle.update-journal.v1", the state, the caller, the supervisor and its start,
    // the two versions, the digest and the work folder, separated by single spaces.
    std::string encode() const;
    // Nothing for anything but exactly that form.
    static std::optional<JournalEntry> decode(std::string_view text);
    // Whether the supervisor that opened the transaction still runs.
    bool supervisorIsRunning() const;
};

// The sibling of the legacy path, where an administrator's run keeps the earlier build:
// ".<name>-<transaction>.app".
std::string siblingName(const std::filesystem::path& installedApp, std::string_view transactionId);
// The root-only folder that holds the candidate, then the kept copy, under the installed bundle's
// own name: ".<name>-<transaction>".
std::string keptFolderName(const std::filesystem::path& installedApp, std::string_view transactionId);
// The journal folder beside the installed bundle: ".<name>-update-journal".
std::string journalFolderName(const std::filesystem::path& installedApp);
// Every entry of the installed app's journal that reads as one, by transaction id; nothing for a
// journal that is missing or not root's. What the person's side reads to find its own unfinished
// transactions.
std::vector<std::pair<std::string, JournalEntry>> readJournal(const std::filesystem::path& installedApp);

// Throws UpdateInstallError; the installed location keeps a whole bundle whatever happens.
void install(std::string_view transactionId, const std::filesystem::path& work, const Setting& setting);
void rollback(std::string_view transactionId, const Setting& setting);
void finish(std::string_view transactionId, const Setting& setting);
// Rolls back every open transaction whose supervisor has gone; what fails stays for the next run.
void rollBackAbandoned(const Setting& setting) noexcept;

// The setting of the step as installed, for the user who asked: `pkexecUid` is pkexec's
// PKEXEC_UID (absent when root runs the step itself). The install location is the step's own
// bundle, which must be the build's installed app; its group, policy and the built-in release key
// go with it. UpdateInstallError(notPrivileged) unless this process runs as root,
// unsafeInstallLocation when the step runs from anywhere else.
Setting installedSetting(const char* pkexecUid);

// The command line after the program path: abandoned transactions are rolled back first, then the
// answer line ("installed <id>", "finished <id>", "rolled-back <id>" or "refused <code>") is
// written to `out`; the status is 0, 1 for a refusal, 64 for usage.
int run(const std::vector<std::string>& arguments, const Setting& setting, std::string& out);

// The version's dot-separated pieces, empty ones dropped, each read as its leading decimal digits;
// a piece without leading digits, or whose digits overflow, counts as 0 ("2.0-beta": 2, 0;
// "1..4": 1, 4; "v3": 0).
std::vector<std::uint64_t> versionParts(std::string_view version);
// True when `to` is strictly newer than `from`: versionParts compared from the left, a missing
// part counting as 0. The app's update roads compare versions by the same rule, so that a
// candidate the app offers is one this step takes.
bool isUpgrade(std::string_view from, std::string_view to);

}  // namespace UpdateInstallStep

}  // namespace vantle
