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

constexpr std::uint64_t maximumArchiveBytes = std::uint64_t{4} << 30;
constexpr std::size_t copyChunkBytes = std::size_t{1} << 20;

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
    }
    return "The candidate could not be put in place.";
}

std::vector<std::uint64_t> versionParts(std::string_view version) {
    std::vector<std::uint64_t> parts;
    std::size_t start = 0;
    while (start <= version.size()) {
        std::size_t end = version.find('.', start);
        if (end == std::string_view::npos) end = version.size();
        std::uint64_t value = 0;
        const auto part = version.substr(start, end - start);
        if (std::from_chars(part.data(), part.data() + part.size(), value).ec != std::errc()) value = 0;
        parts.push_back(value);
        start = end + 1;
    }
    return parts;
}

std::optional<std::string> versionOf(const std::filesystem::path& bundle) {
    return PropertyList::topLevelStringOfFile(bundle / std::string(BundleLayout::infoPropertyList), "CFBundleShortVersionString");
}

// The folder that holds the install location: root's, writable by no one else.
FolderHandle openInstallParent(const UpdateInstallStep::Setting& setting) {
    const std::string name = setting.installedApp.filename().string();
    if (setting.installedApp.empty() || !setting.installedApp.is_absolute() || name.size() <= 4 || !name.ends_with(".app"))
        throw UpdateInstallError(InstallCase::unsafeInstallLocation);
    auto parent = FolderHandle::open(setting.installedApp.parent_path());
    const auto status = parent ? parent->status() : std::nullopt;
    if (!status || status->owner != 0 || (status->permissions & 022) != 0) throw UpdateInstallError(InstallCase::unsafeInstallLocation);
    return std::move(*parent);
}

void requireTransaction(std::string_view transactionId) {
    if (!PrivateUpdateTransactionReceipt::isTransactionId(transactionId)) throw UpdateInstallError(InstallCase::invalidArguments);
}

// The caller's work folder, opened by descriptor: its own name, the caller's, exactly 0700.
FolderHandle openWorkFolder(const std::filesystem::path& work, uid_t caller) {
    const std::string text = work.string();
    constexpr std::string_view prefix = "vt-update-";
    const std::string name = work.filename().string();
    if (!work.is_absolute() || work.lexically_normal().string() != text || text.ends_with("/") || !name.starts_with(prefix) ||
        !Uuid::isCanonicalLowercase(std::string_view(name).substr(prefix.size())))
        throw UpdateInstallError(InstallCase::invalidArguments);
    auto folder = FolderHandle::open(work);
    const auto status = folder ? folder->status() : std::nullopt;
    if (!status || !status->isDirectory() || status->owner != caller || (status->permissions & 07777) != 0700)
        throw UpdateInstallError(InstallCase::unsafeWorkDirectory);
    return std::move(*folder);
}

// A plain file of the caller's work folder: no link, no FIFO, one link, at most `limit` bytes.
FileDescriptor openCallerFile(const FolderHandle& work, std::string_view name, uid_t caller, std::uint64_t limit) {
    FileDescriptor file = work.openFile(name);
    const auto status = file.isOpen() ? FileStatus::ofDescriptor(file.get()) : std::nullopt;
    if (!status || !status->isRegular() || status->owner != caller || status->linkCount != 1 || status->size < 0 ||
        static_cast<std::uint64_t>(status->size) > limit)
        return FileDescriptor();
    return file;
}

ReleaseManifest readManifest(const FolderHandle& work, const UpdateInstallStep::Setting& setting) {
    FileDescriptor file = openCallerFile(work, UpdateInstallStep::manifestName, setting.caller,
                                         static_cast<std::uint64_t>(ReleaseManifest::maximumDocumentBytes));
    if (!file.isOpen() || !setting.releaseKey) throw UpdateInstallError(InstallCase::manifestRejected);
    try {
        const Bytes bytes = PrivateFiles::readOpened(file.get(), std::string(UpdateInstallStep::manifestName),
                                                     static_cast<std::size_t>(ReleaseManifest::maximumDocumentBytes), false);
        ReleaseManifest manifest = ReleaseManifest::decodeStrict(bytes);
        if (!manifest.isForThisPlatform() || !manifest.verify(*setting.releaseKey)) throw UpdateInstallError(InstallCase::manifestRejected);
        return manifest;
    } catch (const UpdateInstallError&) {
        throw;
    } catch (...) {
        throw UpdateInstallError(InstallCase::manifestRejected);
    }
}

// Copies the caller's archive into root's own file, hashing what is copied: what is expanded
// afterwards is exactly what was hashed, whatever the caller does to its file meanwhile.
void copyArchive(const FolderHandle& work, const FolderHandle& staging, const ReleaseManifest& manifest,
                 const UpdateInstallStep::Setting& setting) {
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
        total += static_cast<std::uint64_t>(got);
        if (total > maximumArchiveBytes) throw UpdateInstallError(InstallCase::artifactIntegrityRejected);
        try {
            PrivateFiles::writeAll(output.get(), ByteView(chunk.data(), static_cast<std::size_t>(got)), "artifact copy");
        } catch (...) {
            throw UpdateInstallError(InstallCase::installFailed);
        }
    }
    if (!output.synchronise() || output.close() != 0) throw UpdateInstallError(InstallCase::installFailed);
    FileDescriptor copy = staging.openFile(UpdateInstallStep::archiveName);
    const auto digest = copy.isOpen() ? Sha256Stream::hashToEnd(copy.get(), copyChunkBytes) : std::nullopt;
    if (!digest || Hex::encode(*digest) != manifest.sha256) throw UpdateInstallError(InstallCase::artifactIntegrityRejected);
}

// The installed form: every executable root's, the app, the tool and the broker in the protected
// group, each with its installed mode, as the install script sets them.
void setInstalledModes(const std::filesystem::path& app, const UpdateInstallStep::Setting& setting) {
    if (!CodeSignatureCheck::giveInstalledForm(app, setting.group)) throw UpdateInstallError(InstallCase::candidateRejected);
}

void verifyInstalledForm(const std::filesystem::path& app, const UpdateInstallStep::Setting& setting) {
    try {
        CodeSignatureCheck::verifyBundleOnDisk(app.string(), setting.trust, CodeSigningClock::now());
    } catch (...) {
        throw UpdateInstallError(InstallCase::candidateRejected);
    }
}

}  // namespace

UpdateInstallError::UpdateInstallError(Case c) : Error(installSentence(c)), kind_(c) {}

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
    }
    return "install-failed";
}

namespace UpdateInstallStep {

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
    if (!installedVersion || !isUpgrade(*installedVersion, manifest.version)) throw UpdateInstallError(InstallCase::notNewer);

    const std::string sibling = siblingName(setting.installedApp, transactionId);
    if (parent.entry(sibling) || errno != ENOENT) throw UpdateInstallError(InstallCase::installFailed);
    const std::string partial = sibling + ".partial";
    parent.removeTree(partial);  // a run of this transaction killed earlier: root's own name
    if (!parent.makeFolder(partial, 0700)) throw UpdateInstallError(InstallCase::installFailed);
    struct PartialRemoval {
        const FolderHandle& parent;
        const std::string& name;
        ~PartialRemoval() { parent.removeTree(name); }
    } removal{parent, partial};
    auto staging = parent.openFolder(partial);
    if (!staging || !staging->setMode(0700)) throw UpdateInstallError(InstallCase::installFailed);

    copyArchive(workFolder, *staging, manifest, setting);
    VANTLE_CRASH_POINT("update-install-archive-copied");
    if (!staging->makeFolder("expanded", 0700)) throw UpdateInstallError(InstallCase::installFailed);
    auto expanded = staging->openFolder("expanded");
    FileDescriptor archive = staging->openFile(archiveName);
    if (!expanded || !archive.isOpen()) throw UpdateInstallError(InstallCase::installFailed);
    try {
        ArchiveExpansion::expandZip(archive.get(), *expanded);
    } catch (const ArchiveExpansionError&) {
        throw UpdateInstallError(InstallCase::candidateRejected);
    }
    const std::filesystem::path expandedPath = setting.installedApp.parent_path() / partial / "expanded";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(expandedPath)) names.push_back(entry.path().filename().string());
    if (names.size() != 1 || !names.front().ends_with(".app") || names.front().size() <= 4)
        throw UpdateInstallError(InstallCase::candidateRejected);
    const std::filesystem::path candidate = expandedPath / names.front();
    if (!FolderExchange::setOwnerAndMode(*expanded, names.front(), 0, 0, 0755)) throw UpdateInstallError(InstallCase::installFailed);
    setInstalledModes(candidate, setting);
    verifyInstalledForm(candidate, setting);
    const auto candidateVersion = versionOf(candidate);
    if (!candidateVersion || *candidateVersion != manifest.version) throw UpdateInstallError(InstallCase::candidateRejected);

    if (!expanded->renameNoReplace(names.front(), parent, sibling) || !parent.synchronise())
        throw UpdateInstallError(InstallCase::installFailed);
    VANTLE_CRASH_POINT("update-install-before-exchange");
    // The one moment of change: before it the old app stands there, after it the new one.
    if (!FolderExchange::exchange(parent, sibling, parent, installedName) || !parent.synchronise()) {
        parent.removeTree(sibling);
        throw UpdateInstallError(InstallCase::installFailed);
    }
    VANTLE_CRASH_POINT("update-install-after-exchange");
}

void rollback(std::string_view transactionId, const Setting& setting) {
    requireTransaction(transactionId);
    const FolderHandle parent = openInstallParent(setting);
    const std::string sibling = siblingName(setting.installedApp, transactionId);
    const std::string installedName = setting.installedApp.filename().string();
    parent.removeTree(sibling + ".partial");  // an install of this transaction killed while it staged
    const auto siblingStatus = parent.entry(sibling);
    if (!siblingStatus || !siblingStatus->isDirectory() || siblingStatus->owner != 0)
        throw UpdateInstallError(InstallCase::rollbackUnavailable);
    const std::filesystem::path siblingPath = setting.installedApp.parent_path() / sibling;
    const auto siblingVersion = versionOf(siblingPath);
    const auto installedVersion = versionOf(setting.installedApp);
    if (!siblingVersion || !installedVersion) throw UpdateInstallError(InstallCase::rollbackUnavailable);
    if (isUpgrade(*siblingVersion, *installedVersion)) {
        // The sibling holds the previous app: verified as the installed copy's policy demands,
        // then back in one exchange. The refused candidate, now under the sibling's name, goes; a
        // run stopped before that removes it next time, by the branch below.
        verifyInstalledForm(siblingPath, setting);
        VANTLE_CRASH_POINT("update-rollback-before-exchange");
        if (!FolderExchange::exchange(parent, sibling, parent, installedName) || !parent.synchronise())
            throw UpdateInstallError(InstallCase::installFailed);
        VANTLE_CRASH_POINT("update-rollback-after-exchange");
        parent.removeTree(sibling);
        return;
    }
    // The exchange never happened: the old app still stands; the unused candidate goes.
    if (!parent.removeTree(sibling)) throw UpdateInstallError(InstallCase::installFailed);
}

Setting installedSetting(const char* pkexecUid) {
    if (ProcessIdentity::effectiveUser() != 0) throw UpdateInstallError(InstallCase::notPrivileged);
    Setting setting;
    setting.caller = ProcessIdentity::realUser();
    if (pkexecUid != nullptr) {
        const std::string_view text(pkexecUid);
        uid_t uid = 0;
        const auto parsed = std::from_chars(text.data(), text.data() + text.size(), uid);
        if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size())
            throw UpdateInstallError(InstallCase::invalidArguments);
        setting.caller = uid;
    }
    // The kernel's record of this executable: a caller cannot name another installation.
    const std::filesystem::path own = Locations::mainBundleURL().lexically_normal();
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
    if (!group || *group == 0) throw UpdateInstallError(InstallCase::unsafeInstallLocation);
    setting.group = *group;
    try {
        setting.trust = CodeSigningTrust::ofBundle(own);
    } catch (...) {
        throw UpdateInstallError(InstallCase::unsafeInstallLocation);
    }
    setting.releaseKey = ReleaseTrust::builtInKey();
    return setting;
}

int run(const std::vector<std::string>& arguments, const Setting& setting, std::string& out) {
    try {
        if (arguments.size() == 3 && arguments[0] == "install") {
            install(arguments[1], arguments[2], setting);
            out = "installed " + arguments[1] + "\n";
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
