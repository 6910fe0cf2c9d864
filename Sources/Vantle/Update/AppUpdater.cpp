/*
 * Carries an update from downloaded bytes to a work folder that holds the expanded app, the
 * archive and its manifest. DownloadFile turns the bytes into a named zip, stageNetworkDownload
 * moves a zip into a fresh work folder, and prepareDownloadedZip expands a digest-checked archive
 * into a work folder of its own, to which placeForInstallStep then adds the archive and manifest.
 * That last step has to follow the preparation, which insists that the app is the only entry in
 * the folder. A WorkFolderGuard covers each new work folder until the last check passes; after
 * that the folder belongs to the caller.
 */
#include "Vantle/Update/AppUpdater.h"

#include "Vantle/Update/UpdateFailureReceipt.h"

#include "Vantle/CodeIdentity/PrivateCodeVerifier.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256Stream.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantlePlatform/Files/ArchiveExpansion.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/FolderHandle.h"
#include "VantlePlatform/Files/PathText.h"
#include "VantlePlatform/Files/PropertyList.h"
#include "VantlePlatform/Process/ProcessIdentity.h"

#include <cerrno>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>

namespace vantle::AppUpdater {

namespace {

using UpdateCase = UpdateError::Case;

// A work folder of the temporary folder, removed by descriptor when the preparation fails.
class WorkFolderGuard {
public:
    WorkFolderGuard(std::filesystem::path temporaryFolder, std::string name)
        : temporaryFolder_(std::move(temporaryFolder)), name_(std::move(name)) {}
    ~WorkFolderGuard() {
        // Runs on a return as well as on an exception, so keep() has to be the last step before a
        // successful return. The parent folder is opened afresh here; the guard holds no
        // descriptor in between.
        if (!kept_) removeWorkFolder(temporaryFolder_, name_);
    }
    // A copy would remove the same folder a second time, and keep() on one would not hold back the
    // other.
    WorkFolderGuard(const WorkFolderGuard&) = delete;
    WorkFolderGuard& operator=(const WorkFolderGuard&) = delete;
    void keep() noexcept { kept_ = true; }

    // Static so that discard() and the preflight can remove a folder whose guard has already let
    // go. A temporary folder that cannot be opened is passed over in silence.
    static void removeWorkFolder(const std::filesystem::path& temporaryFolder, const std::string& name) noexcept {
        if (auto folder = FolderHandle::open(temporaryFolder)) folder->removeTree(name);
    }

private:
    std::filesystem::path temporaryFolder_;
    std::string name_;
    bool kept_ = false;
};

// The mask 07777 takes in the set-id and sticky bits, so 01700 is refused just as 0750 is. An
// absent status counts as a refusal.
bool isOwnPrivateFolder(const std::optional<FileStatus>& status) {
    return status && status->isDirectory() && status->owner == ProcessIdentity::effectiveUser() && (status->permissions & 07777) == 0700;
}

// The text after the last dot, in its own letter case: "a.tar.gz" gives "gz". A name without a
// dot, with only a leading one (".app") or with a dot at its end gives an empty string.
std::string extensionOf(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(name.substr(dot + 1));
}

// A private copy of the bytes of an open file in the work folder, created new, 0600; a read that
// fails throws `readFailure`, anything else unsafeTemporaryDirectory.
void copyIntoWork(const FolderHandle& work, std::string_view name, int input, UpdateCase readFailure) {
    FileDescriptor output = work.createFile(name, 0600);
    if (!output.isOpen()) throw UpdateError(UpdateCase::unsafeTemporaryDirectory);
    std::vector<std::uint8_t> chunk(digestChunkBytes);
    while (true) {
        const ssize_t got = Descriptors::readSome(input, chunk.data(), chunk.size());
        if (got < 0) throw UpdateError(readFailure);
        if (got == 0) break;
        // Anything short of the whole chunk ends the copy.
        if (Descriptors::writeOnce(output.get(), chunk.data(), static_cast<std::size_t>(got)) != got)
            throw UpdateError(UpdateCase::unsafeTemporaryDirectory);
    }
    // Both results count, because a write that was accepted earlier can still be reported as
    // failed when the file is synchronised or closed.
    if (!output.synchronise() || output.close() != 0) throw UpdateError(UpdateCase::unsafeTemporaryDirectory);
}

}  // namespace

void StagedNetworkArtifact::discard() const noexcept { WorkFolderGuard::removeWorkFolder(work.parent_path(), work.filename().string()); }

Environment Environment::ofRunningApp() {
    Environment environment;
    const char* temporary = std::getenv("TMPDIR");
    // An unset, empty or relative TMPDIR gives /tmp. A relative folder would be of no use later,
    // as canonicalRegularFile accepts absolute paths only.
    environment.temporaryFolder = (temporary && temporary[0] == '/') ? std::filesystem::path(temporary) : std::filesystem::path("/tmp");
    environment.runningBundle = Locations::mainBundlePath();
    environment.installTarget = Locations::installedApp();
    // The policy and the clock are read at each check, not when the environment is built, so a
    // long-lived environment does not judge by an old time.
    environment.verifyInstallableApp = [](const std::string& app) {
        PrivateCodeVerifier::verifyInstallableApp(app, PrivateCodeSigningPolicy::ofThisBundle(), PrivateCodeVerifier::Clock::now());
    };
    return environment;
}

bool canonicalRegularFile(const std::filesystem::path& path, std::string_view extension) noexcept {
    const std::string text = path.string();
    if (!PathText::isNormalizedAbsolute(text)) return false;
    std::string found = extensionOf(path.filename().string());
    // Only the extension found is lowered, so `extension` must be passed in lower case: "A.ZIP"
    // matches "zip", but nothing matches "ZIP". The cast to unsigned char is needed because
    // std::tolower is undefined for negative values.
    for (auto& c : found) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (found != extension) return false;
    const auto status = FileStatus::ofEntry(path);
    // A link count of one rules out a file that can also be reached, and changed, under a second
    // name.
    return status && status->isRegular() && status->owner == ProcessIdentity::effectiveUser() && status->linkCount == 1;
}

std::string freshWorkName() { return "vt-update-" + Uuid::random(); }

std::filesystem::path createCanonicalUpdateWork(std::string_view name, const std::filesystem::path& temporaryFolder) {
    constexpr std::string_view prefix = "vt-update-";
    // The name becomes part of a path, so its form is proven before it is used. The prefix test
    // comes first because substr throws on a name shorter than the prefix.
    if (name.substr(0, prefix.size()) != prefix || !Uuid::isCanonicalLowercase(name.substr(prefix.size())))
        throw UpdateError(UpdateCase::unsafeTemporaryDirectory);
    auto parent = FolderHandle::open(temporaryFolder);
    if (!parent || !parent->makeFolder(name, 0700)) throw UpdateError(UpdateCase::unsafeTemporaryDirectory);
    // Set up only once the folder has been made, so a failed makeFolder leads to no removal.
    WorkFolderGuard guard(temporaryFolder, std::string(name));
    auto work = parent->openFolder(name);
    // The umask can take bits away from the mode given at creation; setting it again by descriptor
    // gives the exact 0700 that the check below demands.
    if (!work || !work->setMode(0700)) throw UpdateError(UpdateCase::unsafeTemporaryDirectory);
    // The folder by its path and the folder just made by descriptor must be one and the same.
    const std::filesystem::path path = temporaryFolder / std::string(name);
    const auto byPath = FileStatus::ofEntry(path);
    const auto made = work->status();
    // The first two tests also prove that both statuses are present, which the dereferences in the
    // third rely on.
    if (!isOwnPrivateFolder(byPath) || !isOwnPrivateFolder(made) || !byPath->isSameFile(*made))
        throw UpdateError(UpdateCase::unsafeTemporaryDirectory);
    guard.keep();
    return path;
}

namespace {

// The download's file, written piece by piece and hashed on the way. It has no name until it is
// finished, so a run killed in the middle leaves nothing in the temporary folder; where the file
// system cannot make a file without a name, it is named from the start and removed unless
// finished, as a run that is not killed leaves nothing either.
class DownloadFile {
public:
    explicit DownloadFile(const std::filesystem::path& temporaryFolder)
        : temporaryFolder_(temporaryFolder), name_("vt-download-" + Uuid::random() + ".zip") {
        // Kept open for the object's whole life, so that creating, naming and removing the file
        // act on the same folder even if its path comes to mean another one.
        folder_ = FolderHandle::open(temporaryFolder);
        if (!folder_) throw UpdateError(UpdateError::Case::unsafeTemporaryDirectory);
        file_ = folder_->createUnnamedFile(0600);
        // These two errors are how Linux reports that unnamed files are not supported, by the file
        // system or by the kernel. Any other error, such as a missing permission, is not retried.
        // errno has to be read before another call can overwrite it.
        if (!file_.isOpen() && (errno == EOPNOTSUPP || errno == EISDIR)) {
            named_ = true;
            file_ = folder_->createFile(name_, 0600);
        }
        if (!file_.isOpen()) throw UpdateError(UpdateError::Case::unsafeTemporaryDirectory);
    }
    // An unnamed file vanishes when its descriptor closes, so only a named one needs removing.
    // That includes a file which finish() has named but then failed to close.
    ~DownloadFile() {
        if (!finished_ && named_) folder_->removeTree(name_);
    }
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    // False once a write has failed; nothing is written after that.
    bool write(ByteView piece) noexcept {
        if (failed_) return false;
        std::size_t written = 0;
        // A partial write continues where it stopped: if 6000 of 10000 bytes are taken, the next
        // call offers the remaining 4000. A result of 0 counts as a failure, or the loop could run
        // forever. An empty piece skips the loop and succeeds.
        while (written < piece.size()) {
            const ssize_t put = Descriptors::writeOnce(file_.get(), piece.data() + written, piece.size() - written);
            if (put <= 0) {
                failed_ = true;
                return false;
            }
            written += static_cast<std::size_t>(put);
        }
        // An exception must not leave this noexcept method. After one the digest no longer stands
        // for the bytes in the file, so the whole download counts as failed.
        try {
            hasher_.update(piece);
        } catch (...) {
            failed_ = true;
        }
        return !failed_;
    }

    NetworkDownload finish() {
        // The content is synchronised before the file gets its name, so the name does not appear
        // ahead of the data.
        if (failed_ || !file_.synchronise()) throw UpdateError(UpdateError::Case::unsafeTemporaryDirectory);
        if (!named_) {
            // Has to happen while the descriptor is open, since closing an unnamed file discards
            // it.
            if (!folder_->nameUnnamedFile(file_, name_)) throw UpdateError(UpdateError::Case::unsafeTemporaryDirectory);
            named_ = true;
        }
        if (file_.close() != 0) throw UpdateError(UpdateError::Case::unsafeTemporaryDirectory);
        finished_ = true;
        return NetworkDownload{temporaryFolder_ / name_, Hex::encode(hasher_.finish())};
    }

private:
    std::filesystem::path temporaryFolder_;
    std::string name_;
    std::optional<FolderHandle> folder_;
    FileDescriptor file_;
    Sha256Stream::Hasher hasher_;
    bool named_ = false;
    bool failed_ = false;
    bool finished_ = false;
};

}  // namespace

std::filesystem::path writeNetworkDownload(const std::filesystem::path& temporaryFolder, const Bytes& body) {
    DownloadFile file(temporaryFolder);
    if (!file.write(ByteView(body))) throw UpdateError(UpdateError::Case::unsafeTemporaryDirectory);
    return file.finish().file;
}

NetworkDownload downloadNetworkArtifact(const std::function<HTTPResponse(const HTTPRequest&)>& perform, HTTPRequest request,
                                        const std::filesystem::path& temporaryFolder) {
    DownloadFile file(temporaryFolder);
    // The lambda refers to the local `file`, so the sink must not be called once this function has
    // returned. `request` is passed by value, and a caller's own object gets no sink.
    request.bodySink = [&file](ByteView piece) { return file.write(piece); };
    const HTTPResponse response = perform(request);
    if (!response.body.empty() && !file.write(ByteView(response.body))) throw UpdateError(UpdateError::Case::unsafeTemporaryDirectory);
    // A failed write in the sink is remembered, so this throws even when `perform` returned
    // normally.
    return file.finish();
}

StagedNetworkArtifact stageNetworkDownload(const std::filesystem::path& download, const std::filesystem::path& temporaryFolder) {
    const std::string name = freshWorkName();
    const std::filesystem::path work = createCanonicalUpdateWork(name, temporaryFolder);
    // The guard inside createCanonicalUpdateWork has let go by now, so a new one takes over. Once
    // the download has been moved in, a later refusal removes it along with the folder.
    WorkFolderGuard guard(temporaryFolder, name);
    auto folder = FolderHandle::open(work);
    auto source = FolderHandle::open(download.parent_path());
    if (!folder || !source) throw UpdateError(UpdateCase::unsafeTemporaryDirectory);
    if (!source->renameNoReplace(download.filename().string(), *folder, archiveName)) {
        // Another file system: copy the plain file through descriptors, then remove the download.
        FileDescriptor input = source->openFile(download.filename().string());
        const auto status = input.isOpen() ? FileStatus::ofDescriptor(input.get()) : std::nullopt;
        if (!status || !status->isRegular()) throw UpdateError(UpdateCase::unsafeTemporaryDirectory);
        copyIntoWork(*folder, archiveName, input.get(), UpdateCase::unsafeTemporaryDirectory);
        source->removeTree(download.filename().string());
    }
    FileDescriptor staged = folder->openFile(archiveName);
    // A renamed file keeps the mode it had before, so the mode is set here for both ways in.
    if (!staged.isOpen() || !staged.setMode(0600)) throw UpdateError(UpdateCase::unsafeTemporaryDirectory);
    guard.keep();
    return StagedNetworkArtifact{work / std::string(archiveName), work};
}

void verifyArtifactDigest(const std::filesystem::path& archive, std::string_view expected) {
    if (!canonicalRegularFile(archive, "zip") || expected.size() != 64) throw UpdateError(UpdateCase::artifactIntegrityRejected);
    // The comparison below is between texts, and the encoded digest is in lower case. An
    // upper-case digit is therefore refused here even if it stands for the right value.
    for (char c : expected)
        if (!Hex::isLowerDigit(c)) throw UpdateError(UpdateCase::artifactIntegrityRejected);
    FileDescriptor file = FolderHandle::openForReading(archive);
    if (!file.isOpen()) throw UpdateError(UpdateCase::artifactIntegrityRejected);
    const auto digest = Sha256Stream::hashToEnd(file.get(), digestChunkBytes);
    if (!digest || Hex::encode(*digest) != expected) throw UpdateError(UpdateCase::artifactIntegrityRejected);
}

bool wouldDowngradeOperatorBuild(const std::filesystem::path& current, const std::filesystem::path& replacement) noexcept {
    const std::string profile(BundleLayout::provisioningProfile);
    // Only one of the four combinations is true: the profile is present in `current` and absent
    // from `replacement`. Two bundles without it pass.
    return FileStatus::ofEntry(current / profile).has_value() && !FileStatus::ofEntry(replacement / profile).has_value();
}

std::optional<std::string> bundleVersion(const std::filesystem::path& bundle) {
    return PropertyList::topLevelStringOfFile(bundle / std::string(BundleLayout::infoPropertyList), "CFBundleShortVersionString");
}

PreparedUpdate prepareDownloadedZip(const std::filesystem::path& archive, std::string_view expectedVersion, std::string_view artifactDigest,
                                    const Environment& environment) {
    const std::string name = freshWorkName();
    const std::filesystem::path work = createCanonicalUpdateWork(name, environment.temporaryFolder);
    WorkFolderGuard guard(environment.temporaryFolder, name);
    // Checked before the expansion, so that an archive with the wrong digest is never unpacked.
    verifyArtifactDigest(archive, artifactDigest);

    // Expanded by descriptor: the archive as it was checked, into the folder just proven.
    {
        auto folder = FolderHandle::open(work);
        FileDescriptor input = FolderHandle::openForReading(archive);
        if (!folder || !input.isOpen()) throw UpdateError(UpdateCase::unzipFailed);
        try {
            ArchiveExpansion::expandZip(input.get(), *folder);
        } catch (const ArchiveExpansionError&) {
            throw UpdateError(UpdateCase::unzipFailed);
        }
    }
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(work)) entries.push_back(entry.path().filename().string());
    // The folder was empty before the expansion, so its entries are exactly what the archive held
    // at its top level. Hidden files count: "Some.app" beside ".DS_Store" makes two entries and is
    // refused. The extension's case matters too, so "Some.APP" does not pass.
    if (entries.size() != 1 || extensionOf(entries.front()) != "app") throw UpdateError(UpdateCase::noAppInArchive);
    const std::filesystem::path newApp = work / entries.front();

    // An archive changed while it was expanded is caught here.
    verifyArtifactDigest(archive, artifactDigest);
    if (wouldDowngradeOperatorBuild(environment.runningBundle, newApp)) throw UpdateError(UpdateCase::wouldDowngradeOperatorBuild);
    try {
        // The candidate and the running app must both satisfy the policy. Whatever the supplied
        // function throws becomes the one case codeIdentityRejected.
        environment.verifyInstallableApp(newApp.string());
        environment.verifyInstallableApp(environment.runningBundle.string());
    } catch (...) {
        throw UpdateError(UpdateCase::codeIdentityRejected);
    }
    // Read only after the signature check, so the version comes from a bundle already accepted.
    // The texts must be equal: "1.2" does not match an expected "1.2.0", and a missing version is
    // a mismatch.
    const auto version = bundleVersion(newApp);
    if (!version || *version != expectedVersion) throw UpdateError(UpdateCase::candidateVersionMismatch);

    // A foreign app at the target is never replaced.
    const std::filesystem::path target = environment.installTarget.lexically_normal();
    // The comparison works on the path text alone: "/A/./B.app" equals "/A/B.app", but links are
    // not resolved. The running bundle was verified just above, and an empty target has nothing to
    // verify.
    if (target != environment.runningBundle.lexically_normal() && FileStatus::ofEntry(target)) {
        try {
            environment.verifyInstallableApp(target.string());
        } catch (...) {
            throw UpdateError(UpdateCase::codeIdentityRejected);
        }
    }
    guard.keep();
    return PreparedUpdate{work, newApp, target};
}

void preflightDownloadedZip(const std::filesystem::path& archive, std::string_view expectedVersion, std::string_view artifactDigest,
                            const Environment& environment) {
    const PreparedUpdate prepared = prepareDownloadedZip(archive, expectedVersion, artifactDigest, environment);
    // Reached only on success; when the preparation throws, its own guard has already removed the
    // folder.
    WorkFolderGuard::removeWorkFolder(prepared.work.parent_path(), prepared.work.filename().string());
}

void placeForInstallStep(const PreparedUpdate& prepared, const std::filesystem::path& archive, ByteView manifest,
                         std::string_view artifactDigest) {
    auto work = FolderHandle::open(prepared.work);
    FileDescriptor input = FolderHandle::openForReading(archive);
    if (!work || !input.isOpen()) throw UpdateError(UpdateCase::unsafeTemporaryDirectory);
    copyIntoWork(*work, archiveName, input.get(), UpdateCase::artifactIntegrityRejected);
    FileDescriptor manifestFile = work->createFile(manifestName, 0600);
    // The tests run in order: the file is synchronised only once the whole manifest has been
    // written. The size is made signed so that it compares properly with a result of -1.
    if (!manifestFile.isOpen() ||
        Descriptors::writeOnce(manifestFile.get(), manifest.data(), manifest.size()) != static_cast<ssize_t>(manifest.size()) ||
        !manifestFile.synchronise())
        throw UpdateError(UpdateCase::unsafeTemporaryDirectory);
    // Hashes the copy, not `archive`, because the copy is what the install step reads. A source
    // that changed after the preparation is noticed here.
    verifyArtifactDigest(prepared.work / std::string(archiveName), artifactDigest);
}

std::filesystem::path failureReceiptPath() { return UpdateFailureReceipt::failureReceiptPath(); }

namespace {

void writeFailureRecord(std::string_view version, const std::string& domain, long long code, const std::string& message, bool rolledBack,
                        std::chrono::system_clock::time_point now, const std::filesystem::path& receipt) noexcept {
    try {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
        nlohmann::json record = {{"errorCode", code},
                                 {"errorDomain", domain},
                                 {"message", message},
                                 {"recordedAtUnix", seconds},
                                 {"schemaVersion", "vantle.update-failure.v1"},
                                 {"version", std::string(version)}};
        // An ordinary failure leaves the key out instead of writing false.
        if (rolledBack) record["rolledBack"] = true;
        const std::string text = record.dump(2) + "\n";
        // Has its own try so that a record which cannot be written still leaves the line on
        // standard error.
        try {
            UpdateFailureReceipt::writeRecord(receipt, text);
        } catch (...) {
        }
        // A string_view need not end in a null character, so it is copied into a string before %s
        // reads it.
        std::fprintf(stderr, "vantle: update to %s failed — %s %lld: %s\n", std::string(version).c_str(), domain.c_str(), code,
                     message.c_str());
    } catch (...) {
    }
}

}  // namespace

void recordRollback(std::string_view version, const std::string& failureCode, std::chrono::system_clock::time_point now,
                    const std::filesystem::path& receipt) noexcept {
    // Joining the message can throw before writeFailureRecord is entered, so its own handlers
    // would not cover that.
    try {
        writeFailureRecord(version, "PrivateUpdateSupervisor", 75, "The update was rolled back: " + failureCode, true, now, receipt);
    } catch (...) {
    }
}

void recordFailure(const std::exception_ptr& error, std::string_view version, std::chrono::system_clock::time_point now,
                   const std::filesystem::path& receipt) noexcept {
    try {
        std::string domain = "Vantle.Error";
        long long code = 0;
        const std::string message = describe(error);
        try {
            // Rethrowing is the way to learn the type behind an exception_ptr; a null one must be
            // skipped, as rethrowing it is undefined. Anything but an UpdateError keeps the domain
            // "Vantle.Error" and code 0.
            if (error) std::rethrow_exception(error);
        } catch (const UpdateError& refusal) {
            domain = std::string(UpdateError::domain);
            code = refusal.code();
        } catch (...) {
        }
        writeFailureRecord(version, domain, code, message, false, now, receipt);
    } catch (...) {
    }
}

}  // namespace vantle::AppUpdater
