/*
 * Replaces the installed app with a signed, newer one as root, and later confirms or undoes that.
 * The run function first rolls back open transactions whose supervisor is gone, then carries out
 * install, finish or rollback. An install records an open journal entry, prepares the candidate in
 * a root-only kept folder and exchanges it with the installed app. Finish deletes the kept folder
 * and marks the entry final; rollback exchanges back if needed and marks it rolled back. The steps
 * share no memory, only the journal entry, the kept folder and the two apps' versions on disk,
 * from which a rollback works out how far an install got.
 */
#include "VantleUpdateInstall/UpdateInstallStep.h"

#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256Stream.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantlePlatform/Files/ArchiveExpansion.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/FolderExchange.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FolderHandle.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Files/PropertyList.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantleUpdateProtocol/PrivateUpdateTransactionReceipt.h"
#include "VantleUpdateProtocol/ReleaseManifest.h"
#include "VantleUpdateProtocol/ReleaseTrust.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "VantlePlatform/Process/ProcessIdentity.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>

namespace vantle {

namespace {

using InstallCase = UpdateInstallError::Case;

// 4 GiB, or 4294967296 bytes. It is tested twice: against the file's size when it is opened and
// against the bytes really copied.
constexpr std::uint64_t maximumArchiveBytes = std::uint64_t{4} << 30;
constexpr std::size_t copyChunkBytes = std::size_t{1} << 20;

// The switch has no default, so a compiler can warn when a new case lacks its sentence; the last
// return serves a value outside the enum.
const char* installSentence(InstallCase c) {
    switch (c) {
    case InstallCase::invalidArguments: return "The install step was called with invalid arguments.";
    case InstallCase::unsafeWorkDirectory: return "The update work folder is not the caller's private folder.";
    case InstallCase::unsafeInstallLocation: return "The install location is not a protected installation.";
    case InstallCase::manifestRejected: return "The release manifest did not satisfy the release key.";
    case InstallCase::artifactIntegrityRejected: return "The update archive did not match the signed artifact digest.";
    case InstallCase::candidateRejected: return "The candidate app did not satisfy the installed code-signing policy.";
    case InstallCase::notNewer: return "The candidate is not newer than the installed app.";
    case InstallCase::installFailed: return "The candidate could not be put in place.";
    case InstallCase::rollbackUnavailable: return "There is no previous app of that transaction to put back.";
    case InstallCase::notPrivileged: return "The install step must run as root.";
    case InstallCase::transactionClosed: return "That update transaction is already closed.";
    }
    return "The candidate could not be put in place.";
}

// Callers never count a missing version as a match: where no version can be read, the step at hand
// is refused.
std::optional<std::string> versionOf(const std::filesystem::path& bundle) {
    return PropertyList::topLevelStringOfFile(bundle / std::string(BundleLayout::infoPropertyList), "CFBundleShortVersionString");
}

// The folder that holds the install location: root's, writable by no one else.
FolderHandle openInstallParent(const UpdateInstallStep::Setting& setting) {
    // The name must have something before ".app", because the names of the kept folder and the
    // journal are built from that stem.
    const std::string name = setting.installedApp.filename().string();
    if (setting.installedApp.empty() || !setting.installedApp.is_absolute() || name.size() <= 4 || !name.ends_with(".app"))
        throw UpdateInstallError(InstallCase::unsafeInstallLocation);
    auto parent = FolderHandle::open(setting.installedApp.parent_path());
    const auto status = parent ? parent->status() : std::nullopt;
    // 022 selects the write bits of group and others: 0755 passes, while 0775 leaves 020 and is
    // refused. Whoever can write this folder could swap its entries between a check and the
    // exchange.
    if (!status || status->owner != 0 || (status->permissions & 022) != 0) throw UpdateInstallError(InstallCase::unsafeInstallLocation);
    return std::move(*parent);
}

// The id becomes a file name in the journal and part of the kept folder's name, so it has to pass
// here before any path is built from it.
void requireTransaction(std::string_view transactionId) {
    if (!PrivateUpdateTransactionReceipt::isTransactionId(transactionId)) throw UpdateInstallError(InstallCase::invalidArguments);
}

// The caller's work folder, opened by descriptor: its own name, the caller's, exactly 0700.
FolderHandle openWorkFolder(const std::filesystem::path& work, uid_t caller) {
    const std::string text = work.string();
    constexpr std::string_view prefix = "vt-update-";
    const std::string name = work.filename().string();
    // Comparing with the normalised text refuses paths with "..", "." or doubled slashes. The name
    // has to be "vt-update-" followed by a lowercase UUID and nothing more.
    if (!work.is_absolute() || work.lexically_normal().string() != text || text.ends_with("/") || !name.starts_with(prefix) ||
        !Uuid::isCanonicalLowercase(std::string_view(name).substr(prefix.size())))
        throw UpdateInstallError(InstallCase::invalidArguments);
    auto folder = FolderHandle::open(work);
    const auto status = folder ? folder->status() : std::nullopt;
    // The mask 07777 takes in the setuid, setgid and sticky bits, so 01700 is refused although its
    // access bits are right. The status comes from the opened folder, so it describes the one that
    // later reads go through, even if the path is pointed elsewhere.
    if (!status || !status->isDirectory() || status->owner != caller || (status->permissions & 07777) != 0700)
        throw UpdateInstallError(InstallCase::unsafeWorkDirectory);
    return std::move(*folder);
}

// A plain file of the caller's work folder: no link, no FIFO, one link, at most `limit` bytes.
FileDescriptor openCallerFile(const FolderHandle& work, std::string_view name, uid_t caller, std::uint64_t limit) {
    FileDescriptor file = work.openFile(name);
    const auto status = file.isOpen() ? FileStatus::ofDescriptor(file.get()) : std::nullopt;
    // A link count above 1 means that the file has another name somewhere, perhaps outside the
    // work folder. A failed check returns a closed descriptor instead of throwing, so that each
    // caller can report its own error.
    if (!status || !status->isRegular() || status->owner != caller || status->linkCount != 1 || status->size < 0 ||
        static_cast<std::uint64_t>(status->size) > limit)
        return FileDescriptor();
    return file;
}

ReleaseManifest readManifest(const FolderHandle& work, const UpdateInstallStep::Setting& setting) {
    FileDescriptor file = openCallerFile(work, UpdateInstallStep::manifestName, setting.caller,
                                         static_cast<std::uint64_t>(ReleaseManifest::maximumDocumentBytes));
    // Without a release key nothing can be verified, so that too counts as a rejected manifest.
    if (!file.isOpen() || !setting.releaseKey) throw UpdateInstallError(InstallCase::manifestRejected);
    try {
        const Bytes bytes = PrivateFiles::readOpened(file.get(), std::string(UpdateInstallStep::manifestName),
                                                     static_cast<std::size_t>(ReleaseManifest::maximumDocumentBytes), false);
        ReleaseManifest manifest = ReleaseManifest::decodeStrict(bytes);
        // No field of the manifest leaves this function before the signature has been checked. The
        // version and the archive digest that install relies on both come from here.
        if (!manifest.isForThisPlatform() || !manifest.verify(*setting.releaseKey)) throw UpdateInstallError(InstallCase::manifestRejected);
        return manifest;
    } catch (const UpdateInstallError&) {
        throw;
    } catch (...) {
        // Failures to read or decode end in the same case as a bad signature.
        throw UpdateInstallError(InstallCase::manifestRejected);
    }
}

// Copies the caller's archive into root's own file, hashing what is copied: what is expanded
// afterwards is exactly what was hashed, whatever the caller does to its file meanwhile.
void copyArchive(const FolderHandle& work, const FolderHandle& staging, const ReleaseManifest& manifest,
                 const UpdateInstallStep::Setting& setting) {
    // This size check holds only for the moment of opening; the loop below counts again.
    FileDescriptor input = openCallerFile(work, UpdateInstallStep::archiveName, setting.caller, maximumArchiveBytes);
    if (!input.isOpen()) throw UpdateInstallError(InstallCase::artifactIntegrityRejected);
    FileDescriptor output = staging.createFile(UpdateInstallStep::archiveName, 0600);
    if (!output.isOpen()) throw UpdateInstallError(InstallCase::installFailed);
    std::vector<std::uint8_t> chunk(copyChunkBytes);
    std::uint64_t total = 0;
    while (true) {
        const ssize_t got = input.readSome(chunk.data(), chunk.size());
        if (got < 0) throw UpdateInstallError(InstallCase::artifactIntegrityRejected);
        if (got == 0) break;
        // The caller still owns the input and can append to it during the copy, so the limit is
        // applied to the running total before the chunk is written.
        total += static_cast<std::uint64_t>(got);
        if (total > maximumArchiveBytes) throw UpdateInstallError(InstallCase::artifactIntegrityRejected);
        try {
            PrivateFiles::writeAll(output.get(), ByteView(chunk.data(), static_cast<std::size_t>(got)), "artifact copy");
        } catch (...) {
            // Trouble with root's own output, such as a full disk, is an install failure and not a
            // fault of the archive.
            throw UpdateInstallError(InstallCase::installFailed);
        }
    }
    // Some write errors show up only at fsync or close, so both results count before the copy is
    // used.
    if (!output.synchronise() || output.close() != 0) throw UpdateInstallError(InstallCase::installFailed);
    // The hash is taken from root's finished copy, read back through a new descriptor. Hashing the
    // caller's file instead would leave a gap between what was hashed and what is expanded.
    FileDescriptor copy = staging.openFile(UpdateInstallStep::archiveName);
    const auto digest = copy.isOpen() ? Sha256Stream::hashToEnd(copy.get(), copyChunkBytes) : std::nullopt;
    // The expected digest belongs to the verified manifest, which ties the archive to the release
    // key.
    if (!digest || Hex::encode(*digest) != manifest.sha256) throw UpdateInstallError(InstallCase::artifactIntegrityRejected);
}

// The installed form: every executable root's, the app, the tool and the broker in the protected
// group, each with its installed mode, as the install script sets them.
void setInstalledModes(const std::filesystem::path& app, const UpdateInstallStep::Setting& setting) {
    if (!CodeSignatureCheck::giveInstalledForm(app, setting.group)) throw UpdateInstallError(InstallCase::candidateRejected);
}

// Measures a bundle against `setting.trust`, which installedSetting takes from the installed app.
// Whatever the check throws becomes candidateRejected, for a new candidate as well as for a kept
// copy on its way back.
void verifyInstalledForm(const std::filesystem::path& app, const UpdateInstallStep::Setting& setting) {
    try {
        CodeSignatureCheck::verifyBundleOnDisk(app.string(), setting.trust, CodeSigningClock::now());
    } catch (...) {
        throw UpdateInstallError(InstallCase::candidateRejected);
    }
}

constexpr std::string_view journalLabel = "vantle.update-journal.v1";
constexpr std::size_t largestJournalEntry = 8192;

using JournalState = UpdateInstallStep::JournalEntry::State;

// JournalEntry::decode compares with these same words. Changing one here alone would make entries
// already on disk unreadable.
std::string_view stateWord(JournalState state) {
    switch (state) {
    case JournalState::open: return "open";
    case JournalState::final: return "final";
    case JournalState::rolledBack: return "rolled-back";
    }
    return "open";
}

// The journal folder, made root's and readable by all when it is not there yet.
FolderHandle openJournal(const FolderHandle& parent, const UpdateInstallStep::Setting& setting) {
    const std::string name = UpdateInstallStep::journalFolderName(setting.installedApp);
    // errno belongs to the lookup just before it, so no call may come between them. Only a name
    // that does not exist leads to creating the folder; another failure is left to the open below.
    if (!parent.entry(name) && errno == ENOENT) {
        // The folder starts as 0700 and is opened to readers only once its owner is set. Syncing
        // the parent makes the new folder last through a crash.
        if (!parent.makeFolder(name, 0700) || !FolderExchange::setOwnerAndMode(parent, name, 0, 0, 0755) || !parent.synchronise())
            throw UpdateInstallError(InstallCase::installFailed);
    }
    auto journal = parent.openFolder(name);
    const auto status = journal ? journal->status() : std::nullopt;
    // A folder that was already there gets the same test as a new one. Entries decide what root
    // puts back or deletes, so no one but root may be able to write here.
    if (!status || !status->isDirectory() || status->owner != 0 || (status->permissions & 022) != 0)
        throw UpdateInstallError(InstallCase::unsafeInstallLocation);
    return std::move(*journal);
}

// Returns nothing only when the entry does not exist. A damaged or unreadable entry throws, so
// install cannot take a used transaction id for a new one.
std::optional<UpdateInstallStep::JournalEntry> readEntry(const FolderHandle& journal, std::string_view transactionId) {
    FileDescriptor file = journal.openFile(transactionId);
    const auto status = file.isOpen() ? FileStatus::ofDescriptor(file.get()) : std::nullopt;
    if (!status) {
        if (errno == ENOENT) return std::nullopt;
        throw UpdateInstallError(InstallCase::installFailed);
    }
    // Accepts 1 to 8192 bytes in a plain file of root's with a single name.
    if (!status->isRegular() || status->owner != 0 || status->linkCount != 1 || status->size < 1 ||
        static_cast<std::size_t>(status->size) > largestJournalEntry)
        throw UpdateInstallError(InstallCase::installFailed);
    try {
        const Bytes bytes = PrivateFiles::readOpened(file.get(), std::string(transactionId), largestJournalEntry, false);
        auto entry = UpdateInstallStep::JournalEntry::decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (!entry) throw UpdateInstallError(InstallCase::installFailed);
        return entry;
    } catch (const UpdateInstallError&) {
        throw;
    } catch (...) {
        throw UpdateInstallError(InstallCase::installFailed);
    }
}

// Temp file, fsync, rename over the entry, fsync the folder: an entry reads whole or as before.
void writeEntry(const FolderHandle& journal, std::string_view transactionId, const UpdateInstallStep::JournalEntry& entry) {
    const std::string temporary = "." + std::string(transactionId) + ".new";
    // A write that was killed may have left this name behind. The result is ignored, because
    // usually there is nothing to remove and createFile reports a real problem.
    journal.removeFile(temporary);
    FileDescriptor file = journal.createFile(temporary, 0600);
    if (!file.isOpen()) throw UpdateInstallError(InstallCase::installFailed);
    const std::string text = entry.encode();
    try {
        PrivateFiles::writeAll(file.get(), viewOf(text), "update journal");
    } catch (...) {
        journal.removeFile(temporary);
        throw UpdateInstallError(InstallCase::installFailed);
    }
    // Content, owner and mode are settled under the temporary name, so readers never meet a
    // half-written entry or one with the wrong mode. The folder's sync comes after the rename
    // because it is what makes the rename durable. If only that last sync fails, this throws
    // although the new entry is already in place.
    if (!file.synchronise() || file.close() != 0 || !FolderExchange::setOwnerAndMode(journal, temporary, 0, 0, 0644) ||
        !journal.replace(temporary, journal, transactionId) || !journal.synchronise()) {
        journal.removeFile(temporary);
        throw UpdateInstallError(InstallCase::installFailed);
    }
}

// The entry is passed by value: the caller's copy keeps its old state, and the other fields are
// written back unchanged.
void setState(const FolderHandle& journal, std::string_view transactionId, UpdateInstallStep::JournalEntry entry, JournalState state) {
    entry.state = state;
    writeEntry(journal, transactionId, entry);
}

// The kept copy as it must be to go back: the installed form, a protected install, and what the
// installed copy's code-signing policy demands.
void verifyKeptCopy(const std::filesystem::path& app, const UpdateInstallStep::Setting& setting) {
    // The kept copy is checked anew just before it goes back, not trusted for having been
    // installed once.
    if (!CodeSignatureCheck::hasInstalledForm(app, setting.group) || !CodeSignatureCheck::isProtectedInstall(app.string()))
        throw UpdateInstallError(InstallCase::candidateRejected);
    verifyInstalledForm(app, setting);
}

// Only the user who opened a transaction (or root) may close it.
void requireCaller(const UpdateInstallStep::JournalEntry& entry, const UpdateInstallStep::Setting& setting) {
    // An entry opened by user 1000 can be closed by 1000 or by 0; user 1001 gets invalidArguments.
    if (setting.caller != 0 && setting.caller != entry.caller) throw UpdateInstallError(InstallCase::invalidArguments);
}

// The rollback of an open transaction, whichever point its install or an earlier rollback reached.
void rollBackOpen(const FolderHandle& parent, const FolderHandle& journal, std::string_view transactionId,
                  const UpdateInstallStep::JournalEntry& entry, const UpdateInstallStep::Setting& setting) {
    // The kept folder and the two versions decide what is done. Take an update from 1.2 to 1.3.
    // Kept 1.2 with installed 1.3 means the exchange happened and is reversed. Installed 1.2 means
    // there is nothing to reverse, and a kept folder is just deleted. Installed 1.3 without a kept
    // 1.2 cannot be rolled back.
    const std::string keptName = UpdateInstallStep::keptFolderName(setting.installedApp, transactionId);
    const std::string installedName = setting.installedApp.filename().string();
    // When this finds nothing, the else branches read its errno, so no other call may be put
    // between.
    const auto keptStatus = parent.entry(keptName);
    if (keptStatus) {
        if (!keptStatus->isDirectory() || keptStatus->owner != 0) throw UpdateInstallError(InstallCase::rollbackUnavailable);
        auto kept = parent.openFolder(keptName);
        if (!kept) throw UpdateInstallError(InstallCase::installFailed);
        kept->removeTree("staging");  // an install killed while it staged
        const std::filesystem::path keptApp = setting.installedApp.parent_path() / keptName / installedName;
        // Without an app in the kept folder there is no version to read, which leads to the branch
        // that only looks at the installed app.
        const auto keptVersion = kept->entry(installedName) ? versionOf(keptApp) : std::nullopt;
        const auto installedVersion = versionOf(setting.installedApp);
        // Both versions have to match. After an exchange back they are the other way round, so a
        // repeated rollback does not swap the refused candidate in again.
        if (keptVersion && installedVersion && *keptVersion == entry.previousVersion && *installedVersion == entry.candidateVersion) {
            // The exchange happened: the kept copy goes back, in its installed form, in one
            // exchange; the refused candidate, now in the kept folder, goes with the folder.
            verifyKeptCopy(keptApp, setting);
            VANTLE_CRASH_POINT("update-rollback-before-exchange");
            // The parent is synced before the kept folder is deleted below; otherwise a crash
            // could lose the exchange but keep the deletion.
            if (!FolderExchange::exchange(*kept, installedName, parent, installedName) || !parent.synchronise())
                throw UpdateInstallError(InstallCase::installFailed);
            // A kill here leaves the previous app installed and the candidate in the kept folder.
            // The next rollback skips the exchange and only cleans up.
            VANTLE_CRASH_POINT("update-rollback-after-exchange");
        } else if (!installedVersion || *installedVersion != entry.previousVersion) {
            // Neither the previous app at its place nor a kept copy to put back.
            throw UpdateInstallError(InstallCase::rollbackUnavailable);
        }
        // Otherwise the exchange never happened (or was undone): the old app stands; the unused
        // candidate goes.
        if (!parent.removeTree(keptName) || !parent.synchronise()) throw UpdateInstallError(InstallCase::installFailed);
    } else if (errno != ENOENT) {
        throw UpdateInstallError(InstallCase::installFailed);
    } else {
        // No kept folder: the install stopped before making it, or an earlier rollback removed it
        // and was killed before it wrote the state. In both cases the previous version must be the
        // installed one.
        const auto installedVersion = versionOf(setting.installedApp);
        if (!installedVersion || *installedVersion != entry.previousVersion) throw UpdateInstallError(InstallCase::rollbackUnavailable);
    }
    // Written last, so a rollback interrupted earlier leaves the entry open and can simply run
    // again.
    setState(journal, transactionId, entry, JournalState::rolledBack);
}

// Tells whether a field can stand between the journal's spaces. Below 0x21 lie the space and the
// control characters, and 0x7f is DEL. With unsigned char, bytes from 0x80 up count as large
// values and pass; a signed char would make them negative and refuse them.
bool isJournalText(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x21 || c == 0x7f) return false;
    return !text.empty();
}

// A transaction the caller closes: its journal entry, read from the install's own folders, and
// the caller checked against the one who opened it.
struct ClosingTransaction {
    // Both handles stay open for the whole closing step, so finish and rollback act on the very
    // folders checked here.
    FolderHandle parent;
    FolderHandle journal;
    UpdateInstallStep::JournalEntry entry;
};

ClosingTransaction openToClose(std::string_view transactionId, const UpdateInstallStep::Setting& setting) {
    requireTransaction(transactionId);
    FolderHandle parent = openInstallParent(setting);
    FolderHandle journal = openJournal(parent, setting);
    auto entry = readEntry(journal, transactionId);
    // Finish reports an unknown transaction with this same case.
    if (!entry) throw UpdateInstallError(InstallCase::rollbackUnavailable);
    // Comes before the state is looked at, so even repeating an already closed transaction needs
    // the right user.
    requireCaller(*entry, setting);
    return {std::move(parent), std::move(journal), std::move(*entry)};
}

}  // namespace

UpdateInstallError::UpdateInstallError(Case c) : CaseError(c, installSentence(c)) {}

// run prints these words after "refused ", so they are output for the calling program, apart from
// the sentences above.
std::string_view UpdateInstallError::code(Case c) noexcept {
    switch (c) {
    case InstallCase::invalidArguments: return "invalid-arguments";
    case InstallCase::unsafeWorkDirectory: return "unsafe-work-directory";
    case InstallCase::unsafeInstallLocation: return "unsafe-install-location";
    case InstallCase::manifestRejected: return "manifest-rejected";
    case InstallCase::artifactIntegrityRejected: return "artifact-integrity-rejected";
    case InstallCase::candidateRejected: return "candidate-rejected";
    case InstallCase::notNewer: return "not-newer";
    case InstallCase::installFailed: return "install-failed";
    case InstallCase::rollbackUnavailable: return "rollback-unavailable";
    case InstallCase::notPrivileged: return "not-privileged";
    case InstallCase::transactionClosed: return "transaction-closed";
    }
    return "install-failed";
}

namespace UpdateInstallStep {

// Takes the leading digits of each part between dots: "1.10.2" gives 1, 10, 2 and "2.4b7" gives 2,
// 4. A part without leading digits, or with a number too large for 64 bits, counts as 0. Empty
// parts are dropped, so "1..3" gives 1, 3 and an empty text gives no parts.
std::vector<std::uint64_t> versionParts(std::string_view version) {
    std::vector<std::uint64_t> parts;
    std::size_t start = 0;
    // `start` may equal the size, for an empty text or after a trailing dot; substr allows that
    // and yields an empty piece. The next start lies beyond the size and ends the loop.
    while (start <= version.size()) {
        std::size_t end = version.find('.', start);
        if (end == std::string_view::npos) end = version.size();
        const std::string_view piece = version.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        std::size_t digits = 0;
        while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9') ++digits;
        std::uint64_t value = 0;
        const auto [rest, error] = std::from_chars(piece.data(), piece.data() + digits, value);
        if (digits == 0 || error != std::errc() || rest != piece.data() + digits) value = 0;
        parts.push_back(value);
    }
    return parts;
}

// Compares numbers and not text, so 1.9 to 1.10 is an upgrade. The shorter list is filled with
// zeros, which makes 1.2 and 1.2.0 equal and so no upgrade. The first part that differs decides.
bool isUpgrade(std::string_view from, std::string_view to) {
    auto current = versionParts(from);
    auto candidate = versionParts(to);
    const std::size_t length = std::max(current.size(), candidate.size());
    current.resize(length, 0);
    candidate.resize(length, 0);
    return candidate > current;
}

std::string siblingName(const std::filesystem::path& installedApp, std::string_view transactionId) {
    return "." + installedApp.stem().string() + "-" + std::string(transactionId) + ".app";
}

// For "App.app" the folder is ".App-" followed by the id, beside the app itself, so the exchange
// stays within one parent folder. The name is not stored in the journal: install, finish and
// rollback each derive it again and must get the same result.
std::string keptFolderName(const std::filesystem::path& installedApp, std::string_view transactionId) {
    return "." + installedApp.stem().string() + "-" + std::string(transactionId);
}

std::string journalFolderName(const std::filesystem::path& installedApp) { return "." + installedApp.stem().string() + "-update-journal"; }

// Writes nine fields parted by single spaces, with the work path last because a path may itself
// contain spaces. The closing newline lets decode recognise an entry that was cut short.
std::string JournalEntry::encode() const {
    return std::string(journalLabel) + " " + std::string(stateWord(state)) + " " + std::to_string(caller) + " " +
           std::to_string(supervisor) + " " + std::to_string(supervisorStart) + " " + previousVersion + " " + candidateVersion + " " +
           artifactSHA256 + " " + work.string() + "\n";
}

std::optional<JournalEntry> JournalEntry::decode(std::string_view text) {
    if (!text.ends_with('\n')) return std::nullopt;
    text.remove_suffix(1);
    std::vector<std::string_view> fields;
    // The first eight fields each end at a space; whatever follows the eighth is the work path,
    // with its own spaces intact.
    for (int index = 0; index < 8; ++index) {
        const std::size_t space = text.find(' ');
        if (space == std::string_view::npos) return std::nullopt;
        fields.push_back(text.substr(0, space));
        text.remove_prefix(space + 1);
    }
    const std::string_view work = text;
    if (Unicode::hasASCIIControl(work)) return std::nullopt;
    // Two spaces in a row produce an empty field, which is refused here.
    for (const auto field : fields)
        if (!isJournalText(field)) return std::nullopt;
    if (fields[0] != journalLabel) return std::nullopt;
    JournalEntry entry;
    if (fields[1] == "open") {
        entry.state = State::open;
    } else if (fields[1] == "final") {
        entry.state = State::final;
    } else if (fields[1] == "rolled-back") {
        entry.state = State::rolledBack;
    } else {
        return std::nullopt;
    }
    // The number must fill the whole field: "12x" stops at the x and is refused, as is a value
    // that does not fit the target type.
    auto number = [](std::string_view field, auto& value) {
        const auto parsed = std::from_chars(field.data(), field.data() + field.size(), value);
        return parsed.ec == std::errc() && parsed.ptr == field.data() + field.size();
    };
    if (!number(fields[2], entry.caller) || !number(fields[3], entry.supervisor) || !number(fields[4], entry.supervisorStart))
        return std::nullopt;
    entry.previousVersion = std::string(fields[5]);
    entry.candidateVersion = std::string(fields[6]);
    entry.artifactSHA256 = std::string(fields[7]);
    entry.work = std::filesystem::path(std::string(work));
    // Holds the stored path to the same absolute, normalised form that openWorkFolder demands.
    if (!entry.work.is_absolute() || entry.work.lexically_normal() != entry.work) return std::nullopt;
    return entry;
}

// Process ids are used again, so the id alone proves nothing. If process 4321 was recorded with
// start 900 and the present 4321 started at 1500, the supervisor counts as gone, as it does when
// no start time can be read.
bool JournalEntry::supervisorIsRunning() const {
    const auto start = ProcessIdentity::startTime(supervisor);
    return start && *start == supervisorStart;
}

// Only reads: unlike openJournal it creates no folder, and a missing or unsuitable journal gives
// an empty list instead of an exception.
std::vector<std::pair<std::string, JournalEntry>> readJournal(const std::filesystem::path& installedApp) {
    std::vector<std::pair<std::string, JournalEntry>> entries;
    auto parent = FolderHandle::open(installedApp.parent_path());
    auto journal = parent ? parent->openFolder(journalFolderName(installedApp)) : std::nullopt;
    const auto status = journal ? journal->status() : std::nullopt;
    if (!status || !status->isDirectory() || status->owner != 0 || (status->permissions & 022) != 0) return entries;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(installedApp.parent_path() / journalFolderName(installedApp), error)) {
        const std::string name = item.path().filename().string();
        // Skips names that are not transaction ids, since readEntry uses the name to open the
        // file.
        if (!PrivateUpdateTransactionReceipt::isTransactionId(name)) continue;
        // An entry that cannot be read is left out, so that it does not hide the others.
        try {
            if (auto entry = readEntry(*journal, name)) entries.emplace_back(name, std::move(*entry));
        } catch (...) {
        }
    }
    // A directory is listed in no fixed order; sorting by id gives the same sequence each time.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return entries;
}

// Up to the first journal write, a refusal needs no undoing. From there to the exchange, Undo
// cleans up whatever throws; after the exchange, the entry stays open until finish or rollback
// closes it.
void install(std::string_view transactionId, const std::filesystem::path& work, const Setting& setting) {
    requireTransaction(transactionId);
    const FolderHandle parent = openInstallParent(setting);
    const FolderHandle workFolder = openWorkFolder(work, setting.caller);
    const ReleaseManifest manifest = readManifest(workFolder, setting);

    const std::string installedName = setting.installedApp.filename().string();
    const auto installedStatus = parent.entry(installedName);
    if (!installedStatus || !installedStatus->isDirectory() || !CodeSignatureCheck::isProtectedInstall(setting.installedApp.string()))
        throw UpdateInstallError(InstallCase::unsafeInstallLocation);
    const auto installedVersion = versionOf(setting.installedApp);
    // The same version is refused as well as an older one, and an installed app whose version
    // cannot be read cannot be updated at all.
    if (!installedVersion || !isUpgrade(*installedVersion, manifest.version)) throw UpdateInstallError(InstallCase::notNewer);

    // A transaction is installed once: its journal entry, whatever its state, refuses a replay.
    const FolderHandle journal = openJournal(parent, setting);
    if (readEntry(journal, transactionId)) throw UpdateInstallError(InstallCase::invalidArguments);
    const std::string keptName = keptFolderName(setting.installedApp, transactionId);
    // Goes on only if the lookup failed because the name does not exist. An existing folder, or a
    // lookup that failed for another reason, stops the install before anything is deleted.
    if (parent.entry(keptName) || errno != ENOENT) throw UpdateInstallError(InstallCase::installFailed);
    JournalEntry entry;
    entry.caller = setting.caller;
    entry.supervisor = setting.supervisor;
    entry.supervisorStart = setting.supervisorStart;
    entry.previousVersion = *installedVersion;
    entry.candidateVersion = manifest.version;
    entry.artifactSHA256 = manifest.sha256;
    entry.work = work;
    // The open entry comes before the kept folder. A process killed later thus leaves a record
    // that rollBackAbandoned can find; in the other order the folder could remain with nothing
    // pointing to it.
    writeEntry(journal, transactionId, entry);

    // Until the exchange, a failure leaves the old app as it stood and closes the transaction.
    bool exchanged = false;
    // Runs on each way out of the function. It holds references to locals declared before it,
    // which are destroyed after it, and it sees the value `exchanged` has at the exit. The handles
    // opened below are closed before it deletes their folder.
    struct Undo {
        const FolderHandle& parent;
        const FolderHandle& journal;
        std::string_view transactionId;
        const std::string& keptName;
        const JournalEntry& entry;
        const bool& exchanged;
        ~Undo() {
            // After the exchange the kept folder holds the old app, the only way back, so it must
            // stay and the entry must remain open.
            if (exchanged) return;
            // If the deletion fails, the entry stays open and a later rollback can try again.
            if (!parent.removeTree(keptName)) return;
            // A destructor that throws while another exception is on its way ends the process, so
            // a failed journal write is swallowed and the entry stays open.
            try {
                setState(journal, transactionId, entry, JournalState::rolledBack);
            } catch (...) {
            }
        }
    } undo{parent, journal, transactionId, keptName, entry, exchanged};

    // Root's alone from its first instant: the umask may narrow 0700, never widen it.
    if (!parent.makeFolder(keptName, 0700)) throw UpdateInstallError(InstallCase::installFailed);
    auto kept = parent.openFolder(keptName);
    if (!kept || !FolderExchange::setOwnerAndMode(parent, keptName, 0, 0, 0700) || !kept->makeFolder("staging", 0700))
        throw UpdateInstallError(InstallCase::installFailed);
    auto staging = kept->openFolder("staging");
    // The umask may have taken bits away when the folder was made; this sets the mode exactly.
    if (!staging || !staging->setMode(0700)) throw UpdateInstallError(InstallCase::installFailed);

    copyArchive(workFolder, *staging, manifest, setting);
    VANTLE_CRASH_POINT("update-install-archive-copied");
    if (!staging->makeFolder("expanded", 0700)) throw UpdateInstallError(InstallCase::installFailed);
    auto expanded = staging->openFolder("expanded");
    // Opens root's hashed copy in the staging folder, not the caller's file.
    FileDescriptor archive = staging->openFile(archiveName);
    if (!expanded || !archive.isOpen()) throw UpdateInstallError(InstallCase::installFailed);
    try {
        ArchiveExpansion::expandZip(archive.get(), *expanded);
    } catch (const ArchiveExpansionError&) {
        // Only expansion errors blame the candidate. Other exceptions pass through, and run
        // reports them as install-failed.
        throw UpdateInstallError(InstallCase::candidateRejected);
    }
    const std::filesystem::path keptPath = setting.installedApp.parent_path() / keptName;
    const std::filesystem::path expandedPath = keptPath / "staging" / "expanded";
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(expandedPath)) names.push_back(item.path().filename().string());
    // The archive must hold exactly one top-level entry, named like an app. Its name may differ
    // from the installed one, as the move into the kept folder renames it.
    if (names.size() != 1 || !names.front().ends_with(".app") || names.front().size() <= 4)
        throw UpdateInstallError(InstallCase::candidateRejected);
    const std::filesystem::path candidate = expandedPath / names.front();
    if (!FolderExchange::setOwnerAndMode(*expanded, names.front(), 0, 0, 0755)) throw UpdateInstallError(InstallCase::installFailed);
    setInstalledModes(candidate, setting);
    // Verified only after owner and modes are final, so the check sees the bundle in the form in
    // which it will be installed.
    verifyInstalledForm(candidate, setting);
    const auto candidateVersion = versionOf(candidate);
    // Finish and rollback tell the two apps apart by version alone. A bundle that carried another
    // version than the manifest, and so than the journal, could not be recognised later.
    if (!candidateVersion || *candidateVersion != manifest.version) throw UpdateInstallError(InstallCase::candidateRejected);

    // Moves the candidate out of staging under the installed name, as the exchange expects it,
    // then drops the archive and the rest. The kept folder is synced before the exchange, so that
    // a crash cannot bring a candidate into place whose move was never saved.
    if (!expanded->renameNoReplace(names.front(), *kept, installedName) || !kept->removeTree("staging") || !kept->synchronise())
        throw UpdateInstallError(InstallCase::installFailed);
    VANTLE_CRASH_POINT("update-install-before-exchange");
    // The one moment of change: before it the old app stands there, after it the new one, and the
    // old one sits in the root-only folder.
    // decision UPD-02: one exchange, so one whole app stands at the install location.
    if (!FolderExchange::exchange(*kept, installedName, parent, installedName)) throw UpdateInstallError(InstallCase::installFailed);
    // Set before anything else can throw: if the sync below fails, Undo must not delete the kept
    // folder, which now holds the old app.
    exchanged = true;
    // The exchange changed an entry in both folders, so both are synced. A failure here leaves the
    // transaction open with the new app in place, ready for a rollback.
    if (!parent.synchronise() || !kept->synchronise()) throw UpdateInstallError(InstallCase::installFailed);
    VANTLE_CRASH_POINT("update-install-after-exchange");
}

void finish(std::string_view transactionId, const Setting& setting) {
    const ClosingTransaction closing = openToClose(transactionId, setting);
    const auto& [parent, journal, entry] = closing;
    // Repeating a finish succeeds without doing anything, which lets a caller retry after losing
    // the answer.
    if (entry.state == JournalState::final) return;
    if (entry.state == JournalState::rolledBack) throw UpdateInstallError(InstallCase::transactionClosed);
    const auto installedVersion = versionOf(setting.installedApp);
    // The candidate has to be the installed app before the kept folder goes. When the exchange has
    // not happened, finish is refused and the entry stays open.
    if (!installedVersion || *installedVersion != entry.candidateVersion) throw UpdateInstallError(InstallCase::installFailed);
    const std::string keptName = keptFolderName(setting.installedApp, transactionId);
    VANTLE_CRASH_POINT("update-finish-before-removal");
    // The folder goes first and the state follows. A kill between the two leaves an open entry
    // without a kept folder; finish accepts that when run again, since a missing folder is no
    // error here.
    if ((parent.entry(keptName) && !parent.removeTree(keptName)) || !parent.synchronise())
        throw UpdateInstallError(InstallCase::installFailed);
    setState(journal, transactionId, entry, JournalState::final);
}

void rollback(std::string_view transactionId, const Setting& setting) {
    const ClosingTransaction closing = openToClose(transactionId, setting);
    // A final transaction has already deleted its old app, so it is refused. One rolled back
    // earlier, also by Undo or rollBackAbandoned, counts as success.
    switch (closing.entry.state) {
    case JournalState::final: throw UpdateInstallError(InstallCase::transactionClosed);
    case JournalState::rolledBack: return;
    case JournalState::open: break;
    }
    rollBackOpen(closing.parent, closing.journal, transactionId, closing.entry, setting);
}

// Nothing may escape from here, because a failed cleanup must not stop the command that run was
// called for. The caller is not compared with the entry's: whoever starts the step also cleans up
// transactions of other users.
void rollBackAbandoned(const Setting& setting) noexcept {
    try {
        const FolderHandle parent = openInstallParent(setting);
        const auto journalStatus = parent.entry(journalFolderName(setting.installedApp));
        // Tested first because openJournal would create the missing folder.
        if (!journalStatus) return;
        const FolderHandle journal = openJournal(parent, setting);
        for (const auto& [transactionId, entry] : readJournal(setting.installedApp)) {
            // An open entry with a living supervisor is an update still under way and must be left
            // alone.
            if (entry.state != JournalState::open || entry.supervisorIsRunning()) continue;
            // A rollback that fails leaves its entry open for the next run and does not keep the
            // others from being tried.
            try {
                rollBackOpen(parent, journal, transactionId, entry, setting);
            } catch (...) {
            }
        }
    } catch (...) {
    }
}

Setting installedSetting(const char* pkexecUid) {
    if (ProcessIdentity::effectiveUser() != 0) throw UpdateInstallError(InstallCase::notPrivileged);
    Setting setting;
    setting.caller = ProcessIdentity::realUser();
    // Under pkexec the real user is root as well, so the user who asked is known only from this
    // text. It replaces the real user id as the owner expected of the work folder and recorded in
    // the journal.
    if (pkexecUid != nullptr) {
        const std::string_view text(pkexecUid);
        uid_t uid = 0;
        const auto parsed = std::from_chars(text.data(), text.data() + text.size(), uid);
        // The whole text must be a number: an empty text, "1000x" and a value too large for uid_t
        // are refused, not read in part.
        if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size())
            throw UpdateInstallError(InstallCase::invalidArguments);
        setting.caller = uid;
    }
    // The kernel's record of this executable: a caller cannot name another installation.
    const std::filesystem::path own = Locations::mainBundlePath().lexically_normal();
    bool atInstalledPlace = own == std::filesystem::path(Locations::installedApp()).lexically_normal();
#if defined(VANTLE_TEST_HOOKS)
    // pkexec hands on no environment: a trial install of the test build, which names no
    // installed place of its own, is known by the step's place and the group of its app.
    if (!TestHooks::installedAppOverride()) atInstalledPlace = true;
    if (!TestHooks::groupOverride()) {
        const auto app = FileStatus::ofEntry(own / std::string(BundleLayout::appExecutable));
        if (const auto name = app ? ProtectedGroup::nameOf(app->group) : std::nullopt) TestHooks::setGroupOverride(*name);
    }
#endif
    if (!atInstalledPlace) throw UpdateInstallError(InstallCase::unsafeInstallLocation);
    setting.installedApp = own;
    const auto group = ProtectedGroup::id();
    // Group 0 is root's own and cannot serve as the protected group that the installed form is
    // given.
    if (!group || *group == 0) throw UpdateInstallError(InstallCase::unsafeInstallLocation);
    setting.group = *group;
    try {
        // The policy comes from the app now installed, so a candidate is measured by the copy it
        // would replace and not by its own claims.
        setting.trust = CodeSigningTrust::ofBundle(own);
    } catch (...) {
        throw UpdateInstallError(InstallCase::unsafeInstallLocation);
    }
    setting.releaseKey = ReleaseTrust::builtInKey();
    // The parent process is taken as the supervisor; the open transaction lasts as long as it
    // runs, unless it is closed first.
    setting.supervisor = ProcessIdentity::parentProcess();
    setting.supervisorStart = ProcessIdentity::startTime(setting.supervisor).value_or(0);
    return setting;
}

int run(const std::vector<std::string>& arguments, const Setting& setting, std::string& out) {
    try {
        // Runs before the arguments are looked at, so even a call that is then refused cleans up.
        // A transaction abandoned earlier is thereby dealt with before a new install reads the
        // installed version.
        rollBackAbandoned(setting);
        // The count includes the command word: install takes an id and a work folder, the other
        // two just an id. Each outcome writes one line to `out`; the exit code is 0 for success,
        // 64 for an unknown command or wrong count, and 1 for a refusal by the step itself.
        if (arguments.size() == 3 && arguments[0] == "install") {
            install(arguments[1], arguments[2], setting);
            out = "installed " + arguments[1] + "\n";
            return 0;
        }
        if (arguments.size() == 2 && arguments[0] == "finish") {
            finish(arguments[1], setting);
            out = "finished " + arguments[1] + "\n";
            return 0;
        }
        if (arguments.size() == 2 && arguments[0] == "rollback") {
            rollback(arguments[1], setting);
            out = "rolled-back " + arguments[1] + "\n";
            return 0;
        }
        out = "refused invalid-arguments\n";
        return 64;
    } catch (const UpdateInstallError& error) {
        out = "refused " + std::string(UpdateInstallError::code(error.kind())) + "\n";
    } catch (...) {
        out = "refused install-failed\n";
    }
    return 1;
}

}  // namespace UpdateInstallStep

}  // namespace vantle
