#include "VantlePlatform/CodeSignatureCheck.h"
#include "VantlePlatform/Files/FileStatus.h"

#include "VantlePlatform/Base/RealUser.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/BundleResources.h"
#include "VantlePlatform/CodeIdentity/BundleTree.h"
#include "VantlePlatform/CodeIdentity/CheckedSignatures.h"
#include "VantlePlatform/CodeIdentity/CodeRequirement.h"
#include "VantlePlatform/CodeIdentity/ExecutableDigests.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FolderEntries.h"
#include "VantlePlatform/Files/FolderExchange.h"
#include "VantlePlatform/Files/FolderHandle.h"
#include "VantlePlatform/Files/PathText.h"
#include "VantlePlatform/Crypto/OpenSSLSupport.h"
#include "VantlePlatform/Files/PlainFile.h"
#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "VantlePlatform/Process/ToolLauncher.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <set>
#include <vector>

namespace vantle {

namespace {

using Case = PrivateCodeSigningPolicyError::Case;

using Certificate = OpenSSLSupport::Owned<X509, X509_free>;
using Store = OpenSSLSupport::Owned<X509_STORE, X509_STORE_free>;
using StoreContext = OpenSSLSupport::Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
using OpenSSLSupport::DigestContext;

Certificate certificateFromDER(ByteView der) {
    const unsigned char* cursor = der.data();
    Certificate certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    // Trailing bytes after the certificate would make two readings of one pinned file.
    if (certificate && cursor != der.data() + der.size()) certificate.reset();
    return certificate;
}

bool isP256Key(EVP_PKEY* key) {
    if (key == nullptr || !EVP_PKEY_is_a(key, "EC")) return false;
    char group[64] = {};
    std::size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &length) != 1) return false;
    return std::string_view(group, length) == "prime256v1";
}

bool signatureVerifies(X509* leaf, ByteView signature, ByteView data) {
    EVP_PKEY* key = X509_get0_pubkey(leaf);
    if (!isP256Key(key)) return false;
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit_ex(context.get(), nullptr, "SHA256", nullptr, nullptr, key, nullptr) != 1) return false;
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
}

std::optional<std::int64_t> secondsOf(const ASN1_TIME* time) {
    struct tm parts {};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return std::nullopt;
    return static_cast<std::int64_t>(::timegm(&parts));
}

// The seconds in which both certificates are valid, as the chain check counts them: from the
// later notBefore on, and before the earlier notAfter.
std::optional<CheckedSignatures::Window> validityWindow(X509* leaf, X509* root) {
    CheckedSignatures::Window window{.from = INT64_MIN, .until = INT64_MAX};
    for (X509* certificate : {leaf, root}) {
        const auto from = secondsOf(X509_get0_notBefore(certificate));
        const auto until = secondsOf(X509_get0_notAfter(certificate));
        if (!from || !until) return std::nullopt;
        window.from = std::max(window.from, *from);
        window.until = std::min(window.until, *until);
    }
    return window;
}

bool isExecutableMode(mode_t mode) { return (mode & 0111) != 0; }

// Folders deeper than this below a bundle's root are refused rather than walked: an installed
// bundle is a few levels deep, and each level holds a descriptor open while it is walked.
constexpr int deepestBundleFolder = 32;

// Every object below the open folder `folder` (hidden ones included), as lstat sees it, each
// folder opened through the one above it so that no link on the way is followed; objects that
// cannot be read are skipped. False when the walk must stop: `visit` said so (`stopped` is set)
// or the tree is too deep.
template <class Visit>
bool walkFolder(int folder, const std::string& relative, int depth, Visit& visit, bool& stopped) {
    if (depth > deepestBundleFolder) return false;
    const auto names = FolderEntries::namesFromStart(folder);
    if (!names) return true;
    for (const std::string& name : *names) {
        const std::string childRelative = relative.empty() ? name : relative + "/" + name;
        struct stat info {};
        if (!ProtectedGroup::statusInInstalledFolder(folder, name, info)) continue;
        if (!visit(childRelative, info)) {
            stopped = true;
            return false;
        }
        if (!S_ISDIR(info.st_mode)) continue;
        // A folder only the group may pass (the launcher's) is listed with the group held.
        const FileDescriptor child = ProtectedGroup::openInstalledFolderForListing(folder, name);
        if (child.isOpen() && !walkFolder(child.get(), childRelative, depth + 1, visit, stopped)) return false;
    }
    return true;
}

// Every object below root, as walkFolder visits them. False when the root itself cannot be
// listed or the tree is too deep; a walk `visit` stopped is whole.
template <class Visit>
bool walkBundle(const std::string& root, Visit&& visit) {
    const FileDescriptor top = ProtectedGroup::openInstalledFolderForListing(root);
    if (!top.isOpen()) return false;
    bool stopped = false;
    return walkFolder(top.get(), "", 1, visit, stopped) || stopped;
}

// A file capability would give the executable powers beyond the user's, whatever its mode. A
// record that cannot be read counts as one.
bool carriesCapability(int fd) {
    const ssize_t size = ::fgetxattr(fd, "security.capability", nullptr, 0);
    return size >= 0 || (errno != ENODATA && errno != ENOTSUP);
}

bool ownerAndModeAreProtected(const struct stat& info, bool userMayOwn) {
    const bool ownerOK = info.st_uid == 0 || (userMayOwn && info.st_uid == realUserId());
    return ownerOK && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The run group that belongs to the protected group `group` (ToolLauncher::runGroupName): its
// name followed by "-run".
std::optional<gid_t> runGroupOf(gid_t group) {
    const auto name = ProtectedGroup::nameOf(group);
    if (!name) return std::nullopt;
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* result = nullptr;
    if (::getgrnam_r((*name + "-run").c_str(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
        result->gr_gid == 0 || result->gr_gid == group)
        return std::nullopt;
    return result->gr_gid;
}

std::string componentExecutablePath(const std::string& bundleRoot, const CodeComponentContract& contract) {
    return bundleRoot + "/" + contract.executableRelativePath;
}

// The executable's digest through the descriptor that was checked; the descriptor's status
// before and after must agree so that a file rewritten meanwhile does not pass. An installed file
// that has not changed since it was last hashed is not hashed again (ExecutableDigests).
std::optional<std::string> hashOpenExecutable(int fd, const struct stat& before) {
    auto hash = ExecutableDigests::sha256Hex(fd);
    struct stat after {};
    if (!hash || ::fstat(fd, &after) != 0 || after.st_dev != before.st_dev || after.st_ino != before.st_ino ||
        after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != before.st_mtim.tv_nsec || after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
        after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) {
        return std::nullopt;
    }
    return hash;
}

void checkStaticComponent(const std::string& bundleRoot, const std::string& name, const CodeComponentContract& contract,
                          const VerifiedCodeSigningManifest& signedManifest, const std::string& requirementText) {
    auto requirement = CodeRequirement::compile(requirementText);
    if (!requirement) throw PrivateCodeSigningPolicyError(Case::invalidRequirement);
    const auto* entry = signedManifest.manifest.component(name);
    if (entry == nullptr || entry->executableRelativePath != contract.executableRelativePath ||
        !requirement->isSatisfiedBy(entry->codeIdentifier, signedManifest.signer.sha1)) {
        throw PrivateCodeSigningPolicyError::invalidCode(name);
    }
    FileDescriptor file = ProtectedGroup::openInstalledFileForReading(componentExecutablePath(bundleRoot, contract));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) throw PrivateCodeSigningPolicyError::invalidCode(name);
    auto hash = hashOpenExecutable(file.get(), info);
    if (!hash || *hash != entry->sha256) throw PrivateCodeSigningPolicyError::invalidCode(name);
    if (!CodeSignatureCheck::executableForm(name, info, carriesCapability(file.get()))) {
        throw PrivateCodeSigningPolicyError::invalidCode(name + "-entitlements");
    }
}

#if defined(VANTLE_TEST_HOOKS)
// Whether the resolved path is the test build's protected-install root or lies below it.
bool isBelowTestInstallRoot(const std::string& resolved) {
    auto root = TestHooks::protectedInstallRoot();
    if (!root) return false;
    auto resolvedRoot = PathText::resolved(root->string());
    return resolvedRoot && (resolved == *resolvedRoot || resolved.starts_with(*resolvedRoot + "/"));
}
#endif

}  // namespace

#if defined(VANTLE_TEST_HOOKS)
std::optional<std::filesystem::path> TestHooks::protectedInstallRoot() {
#if defined(VANTLE_TEST_PROTECTED_INSTALL_ROOT)
    return std::filesystem::path(VANTLE_TEST_PROTECTED_INSTALL_ROOT);
#else
    return std::nullopt;
#endif
}
#endif

namespace {

std::atomic<CodeSigningTrust::PolicyReader> policyReader{nullptr};

CodeSigningTrust trustOfResources(const std::filesystem::path& resources) {
    const CodeSigningTrust::PolicyReader reader = policyReader.load();
    // A program that set no reader trusts no bundle.
    if (reader == nullptr) throw PrivateCodeSigningPolicyError(Case::unavailable);
    auto policy = reader(resources);
    if (!policy) throw PrivateCodeSigningPolicyError(Case::unavailable);
    return {std::move(policy), resources};
}

}  // namespace

void CodeSigningTrust::setPolicyReader(PolicyReader reader) noexcept { policyReader.store(reader); }

CodeSigningTrust CodeSigningTrust::ofBundle(const std::filesystem::path& bundleRoot) {
    return trustOfResources(bundleRoot / BundleLayout::resources);
}

CodeSigningTrust CodeSigningTrust::ofRunningBundle() {
    auto resources = BundleResources::resourcesFolder();
    if (resources.empty()) throw PrivateCodeSigningPolicyError(Case::unavailable);
    return trustOfResources(resources);
}

namespace {

// The chain check of a parsed leaf against a parsed root. Each certificate is parsed once per
// check: with OpenSSL 3.0 every parse runs its public key through the provider decoders.
bool leafChainIsTrusted(X509* leaf, X509* root, CodeSigningClock::time_point now) {
    // A self-issued leaf is its own anchor: it proves nothing about who issued it.
    if (X509_check_issued(leaf, leaf) == X509_V_OK) return false;
    if (X509_check_ca(root) == 0 || X509_check_ca(leaf) != 0) return false;
    const std::uint32_t flags = X509_get_extension_flags(leaf);
    if ((flags & EXFLAG_XKUSAGE) == 0 || (X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN) == 0) return false;
    if ((flags & EXFLAG_KUSAGE) != 0 && (X509_get_key_usage(leaf) & KU_DIGITAL_SIGNATURE) == 0) return false;
    if (!isP256Key(X509_get0_pubkey(leaf))) return false;

    Store store(X509_STORE_new());
    StoreContext context(X509_STORE_CTX_new());
    if (!store || !context || X509_STORE_add_cert(store.get(), root) != 1 ||
        X509_STORE_CTX_init(context.get(), store.get(), leaf, nullptr) != 1) {
        return false;
    }
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_time(parameters, CodeSigningClock::to_time_t(now));
    X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_X509_STRICT);
    X509_VERIFY_PARAM_set_depth(parameters, 1);
    return X509_verify_cert(context.get()) == 1;
}

}  // namespace

bool CodeSignatureCheck::leafIsTrustedForCodeSigning(ByteView leafDER, ByteView rootDER, CodeSigningClock::time_point now) {
    Certificate leaf = certificateFromDER(leafDER);
    Certificate root = certificateFromDER(rootDER);
    return leaf && root && leafChainIsTrusted(leaf.get(), root.get(), now);
}

std::optional<std::string> CodeSignatureCheck::certificateCommonName(ByteView der) {
    Certificate certificate = certificateFromDER(der);
    if (!certificate) return std::nullopt;
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) return std::nullopt;
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* text = nullptr;
    const int length = ASN1_STRING_to_UTF8(&text, value);
    if (length < 0) return std::nullopt;
    std::string name(reinterpret_cast<char*>(text), static_cast<std::size_t>(length));
    OPENSSL_free(text);
    return name;
}

std::optional<VerifiedCodeSigningManifest>
CodeSignatureCheck::verifiedManifest(const std::string& bundleRoot, const CodeSigningTrust& trust, CodeSigningClock::time_point now) {
    const std::filesystem::path resources = std::filesystem::path(bundleRoot) / BundleLayout::resources;
    auto manifestBytes = readPlainFile(resources / std::string(CodeSigningManifest::resourceName));
    auto signature = readPlainFile(resources / std::string(CodeSigningManifest::signatureResourceName));
    if (!manifestBytes || !signature) return std::nullopt;
    auto manifest = CodeSigningManifest::decode(*manifestBytes);
    if (!manifest) return std::nullopt;
    if (!trust.policy) return std::nullopt;
    const CodeSigningLeafPin* signer = nullptr;
    for (const auto& leaf : trust.policy->pinnedLeaves()) {
        if (leaf.sha256 == manifest->signerSHA256) signer = &leaf;
    }
    if (signer == nullptr) return std::nullopt;
    auto leafDER = readPlainFile(trust.resourcesFolder / signer->certificateResource);
    auto rootDER = readPlainFile(trust.resourcesFolder / std::string(CodeSigningManifest::rootCertificateResourceName));
    if (!leafDER || !rootDER) return std::nullopt;
    const std::string leafSHA256 = sha256Hex(*leafDER);
    if (leafSHA256 != signer->sha256 || sha1Hex(*leafDER) != signer->sha1) return std::nullopt;
    // The same four files verify alike at every second both certificates cover: an earlier
    // check's verdict for exactly these bytes stands for the whole check.
    const std::string verdict = CheckedSignatures::keyOf(sha256Hex(*manifestBytes), sha256Hex(*signature), leafSHA256, sha256Hex(*rootDER));
    const std::int64_t second = CodeSigningClock::to_time_t(now);
    if (auto window = CheckedSignatures::recalled(verdict); window && window->covers(second))
        return VerifiedCodeSigningManifest{std::move(*manifest), *signer};
    Certificate leaf = certificateFromDER(*leafDER);
    Certificate root = certificateFromDER(*rootDER);
    if (!leaf || !root || !leafChainIsTrusted(leaf.get(), root.get(), now)) return std::nullopt;
    if (!signatureVerifies(leaf.get(), *signature, *manifestBytes)) return std::nullopt;
    if (auto window = validityWindow(leaf.get(), root.get()); window && window->covers(second))
        CheckedSignatures::remember(verdict, *window);
    return VerifiedCodeSigningManifest{std::move(*manifest), *signer};
}

std::optional<ExecutableModes> CodeSignatureCheck::executableModes(std::string_view componentName) {
    if (componentName == "main" || componentName == "cli")
        return ExecutableModes{.staged = 0755, .installed = 02755, .protectedGroup = true};
    if (componentName == "custodyBroker") return ExecutableModes{.staged = 0755, .installed = 0750, .protectedGroup = true};
    if (componentName == "recoveryHelper" || componentName == "viridid") return ExecutableModes{};
    return std::nullopt;
}

bool CodeSignatureCheck::giveInstalledForm(const std::filesystem::path& app, gid_t group) {
    for (const auto& [name, contract] : CodeComponents::contracts()) {
        const auto modes = executableModes(name);
        const std::filesystem::path executable = app / contract.executableRelativePath;
        const auto folder = FolderHandle::open(executable.parent_path());
        if (!modes || !folder ||
            !FolderExchange::setOwnerAndMode(*folder, executable.filename().string(), 0, modes->protectedGroup ? group : 0,
                                             modes->installed))
            return false;
    }
    // The launcher of programs not ours, set-group-ID to the run group of this protected group.
    // An install made before there was a run group has none until it is installed again: its
    // launcher keeps the plain mode, and the app starts no program not ours and says so.
    // Its folder only the protected group may pass, whichever: a person who could execute the
    // launcher would hold the run group.
    const std::filesystem::path launcher = app / std::string(BundleLayout::toolLauncher);
    const auto runGroup = runGroupOf(group);
    const auto folder = FolderHandle::open(launcher.parent_path());
    const auto contents = FolderHandle::open(launcher.parent_path().parent_path());
    return folder && contents &&
           FolderExchange::setOwnerAndMode(*folder, launcher.filename().string(), 0, runGroup ? *runGroup : 0,
                                           runGroup ? ToolLauncher::installedMode : 0755) &&
           FolderExchange::setOwnerAndMode(*contents, launcher.parent_path().filename().string(), 0, group,
                                           ToolLauncher::installedFolderMode);
}

bool CodeSignatureCheck::hasInstalledForm(const std::filesystem::path& app, gid_t group) {
    if (group == 0) return false;
    for (const auto& [name, contract] : CodeComponents::contracts()) {
        const auto modes = executableModes(name);
        const auto status = FileStatus::ofEntry(app / contract.executableRelativePath);
        if (!modes || !status || !status->isRegular() || status->owner != 0 || status->group != (modes->protectedGroup ? group : 0) ||
            (status->permissions & 07777) != modes->installed)
            return false;
    }
    const auto runGroup = runGroupOf(group);
    const auto folder = FileStatus::ofEntry(app / std::string(BundleLayout::toolLauncherFolder));
    if (!folder || !folder->isDirectory() || folder->owner != 0 || folder->group != group ||
        (folder->permissions & 07777) != ToolLauncher::installedFolderMode)
        return false;
    const auto launcher = FileStatus::ofEntry(app / std::string(BundleLayout::toolLauncher));
    return launcher && launcher->isRegular() && launcher->owner == 0 && launcher->group == (runGroup ? *runGroup : 0) &&
           (launcher->permissions & 07777) == (runGroup ? ToolLauncher::installedMode : 0755);
}

bool CodeSignatureCheck::giveInstalledForm(const std::filesystem::path& app) {
    const auto group = ProtectedGroup::id();
    return group && *group != 0 && giveInstalledForm(app, *group);
}

std::optional<ExecutableForm> CodeSignatureCheck::executableForm(std::string_view componentName, const struct stat& status,
                                                                 bool carriesCapability) {
    const auto modes = executableModes(componentName);
    if (!modes || !S_ISREG(status.st_mode) || carriesCapability) return std::nullopt;
    const mode_t mode = status.st_mode & 07777;
    if (status.st_uid == 0 && mode == modes->installed) {
        if (!modes->protectedGroup) return ExecutableForm::installed;
        // Root's own group is never the protected group: a setgid-root program would hold far
        // more than the stores of secrets.
        const auto group = ProtectedGroup::id();
        if (group && *group != 0 && status.st_gid == *group) return ExecutableForm::installed;
    }
    if (mode == modes->staged) return ExecutableForm::staged;
    return std::nullopt;
}

std::string CodeSignatureCheck::signedTreeDigest(const std::string& bundleRoot) {
    BundleTreeSnapshot snapshot = BundleTree::snapshot(bundleRoot, CodeSigningManifest::leftOutOfTree());
    bool installedModes = false;
    for (auto& entry : snapshot.entries) {
        // So is its folder's, which only the group may pass.
        if (entry.kind == BundleTreeEntry::Kind::directory && entry.path == BundleLayout::toolLauncherFolder &&
            entry.mode == ToolLauncher::installedFolderMode) {
            entry.mode = 0755;
            installedModes = true;
            continue;
        }
        if (entry.kind != BundleTreeEntry::Kind::regularFile) continue;
        // The launcher's set-group-ID mode is the install's, like the components'.
        if (entry.path == BundleLayout::toolLauncher && entry.mode == ToolLauncher::installedMode) {
            entry.mode = 0755;
            installedModes = true;
            continue;
        }
        for (const auto& [name, contract] : CodeComponents::contracts()) {
            const auto modes = executableModes(name);
            if (entry.path != contract.executableRelativePath || !modes || modes->installed == modes->staged ||
                entry.mode != modes->installed) {
                continue;
            }
            entry.mode = static_cast<std::uint16_t>(modes->staged);
            installedModes = true;
        }
    }
    return installedModes ? BundleTree::digest(snapshot.entries) : snapshot.digest;
}

void CodeSignatureCheck::verifyBundleOnDisk(const std::string& bundleRoot, const CodeSigningTrust& trust,
                                            CodeSigningClock::time_point now) {
    if (!trust.policy) throw PrivateCodeSigningPolicyError(Case::unavailable);
    const CodeSigningPins& policy = *trust.policy;
    policy.requireProvisioned(now);

    const std::string name = std::filesystem::path(bundleRoot).filename().string();
    if (name.size() <= 4 || !name.ends_with(".app")) throw PrivateCodeSigningPolicyError::invalidCode("main");
    struct stat info {};
    if (::lstat(BundleLayout::pathIn(bundleRoot, BundleLayout::provisioningProfile).c_str(), &info) == 0) {
        throw PrivateCodeSigningPolicyError::invalidCode("main");
    }

    if (::lstat(bundleRoot.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) throw PrivateCodeSigningPolicyError::invalidCode("symlink");
    bool sawLink = false;
    if (!walkBundle(bundleRoot, [&](const std::string&, const struct stat& item) {
            sawLink = S_ISLNK(item.st_mode);
            return !sawLink;
        })) {
        throw PrivateCodeSigningPolicyError::invalidCode("bundle");
    }
    if (sawLink) throw PrivateCodeSigningPolicyError::invalidCode("symlink");

    std::set<std::string> expected;
    for (const auto& [_, contract] : policy.pinnedComponents()) expected.insert(contract.executableRelativePath);
    std::set<std::string> executables;
    if (!walkBundle(bundleRoot, [&](const std::string& relative, const struct stat& item) {
            if (S_ISREG(item.st_mode) && isExecutableMode(item.st_mode)) executables.insert(relative);
            return true;
        })) {
        throw PrivateCodeSigningPolicyError::invalidCode("bundle");
    }
    // The update's privileged step is no component: nothing runs it but root, through pkexec, and
    // the signed tree records its bytes and its mode like any other file's.
    executables.erase(std::string(BundleLayout::updateInstallStep));
    // Nor is the launcher of programs not ours: it holds nothing but the install's run group, and
    // the signed tree records its bytes and its staged mode.
    executables.erase(std::string(BundleLayout::toolLauncher));
    if (executables != expected) throw PrivateCodeSigningPolicyError::invalidCode("executable-allowlist");

    std::optional<VerifiedCodeSigningManifest> signedManifest;
    for (std::string_view componentName : CodeComponents::walkOrder) {
        const std::string componentText(componentName);
        auto found = policy.pinnedComponents().find(componentName);
        if (found == policy.pinnedComponents().end()) throw PrivateCodeSigningPolicyError(Case::invalidPolicy);
        const CodeComponentContract& contract = found->second;
        const std::string codePath = contract.relativePath == "." ? bundleRoot : bundleRoot + "/" + contract.relativePath;
        struct stat item {};
        if (::lstat(codePath.c_str(), &item) != 0) throw PrivateCodeSigningPolicyError::invalidCode(componentText);
        if (::lstat(componentExecutablePath(bundleRoot, contract).c_str(), &item) != 0 || !S_ISREG(item.st_mode) ||
            !isExecutableMode(item.st_mode)) {
            throw PrivateCodeSigningPolicyError::invalidCode(componentText);
        }
        // Only the main bundle carries an Info.plist: the signed manifest records every
        // component's bundle identifier, so the identifier check reads it from there.
        if (!signedManifest) signedManifest = verifiedManifest(bundleRoot, trust, now);
        if (!signedManifest) throw PrivateCodeSigningPolicyError::invalidCode(componentText);
        const auto* entry = signedManifest->manifest.component(componentName);
        if (entry == nullptr || entry->bundleIdentifier != contract.bundleIdentifier) {
            throw PrivateCodeSigningPolicyError::invalidCode(componentText);
        }
        const std::string requirementText = policy.requirement(componentName, now);
        checkStaticComponent(bundleRoot, componentText, contract, *signedManifest, requirementText);
    }
    // Each library the app loads hashes to its own signed digest (the tree digest below covers it
    // too; this is the digest the loader checks it against).
    for (std::string_view relative : CodeSigningManifest::signedLibraries()) {
        const auto* entry = signedManifest->manifest.library(relative);
        FileDescriptor file(::open(BundleLayout::pathIn(bundleRoot, relative).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (entry == nullptr || file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            throw PrivateCodeSigningPolicyError::invalidCode("library");
        }
        auto hash = hashOpenExecutable(file.get(), info);
        if (!hash || *hash != entry->sha256) throw PrivateCodeSigningPolicyError::invalidCode("library");
    }
    // The main component covers everything the bundle carries, as nested code is checked with
    // it. It runs after each component's own check, so that a changed executable is reported
    // under its own name.
    try {
        if (signedTreeDigest(bundleRoot) != signedManifest->manifest.treeSHA256) throw PrivateCodeSigningPolicyError::invalidCode("main");
    } catch (const BundleTreeError&) {
        throw PrivateCodeSigningPolicyError::invalidCode("main");
    }
}

bool CodeSignatureCheck::isProtectedInstall(const std::string& bundleRoot) {
    auto resolved = PathText::resolved(bundleRoot);
    if (!resolved) return false;
    std::optional<std::string> userOwnedRoot;
#if defined(VANTLE_TEST_HOOKS)
    if (isBelowTestInstallRoot(*resolved)) userOwnedRoot = PathText::resolved(TestHooks::protectedInstallRoot()->string());
#endif
    const bool userMayOwn = userOwnedRoot.has_value();
    // The folders from the bundle up to "/" (or up to the test build's root).
    std::filesystem::path folder(*resolved);
    for (;;) {
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0 || !ownerAndModeAreProtected(info, userMayOwn)) return false;
        if (userOwnedRoot && folder.string() == *userOwnedRoot) break;
        if (folder == folder.root_path()) break;
        folder = folder.parent_path();
    }
    bool protectedTree = true;
    if (!walkBundle(*resolved, [&](const std::string&, const struct stat& info) {
            protectedTree = ownerAndModeAreProtected(info, userMayOwn) || S_ISLNK(info.st_mode);
            return protectedTree;
        })) {
        return false;
    }
    return protectedTree;
}

FileDescriptor CodeSignatureCheck::openSignedLibrary(const std::string& bundleRoot, std::string_view relativePath,
                                                     const CodeSigningTrust& trust, CodeSigningClock::time_point now) {
    const auto& signedLibraries = CodeSigningManifest::signedLibraries();
    if (std::find(signedLibraries.begin(), signedLibraries.end(), relativePath) == signedLibraries.end()) return FileDescriptor();
    // Code loaded from a bundle its user could rewrite would be the user's code in this process.
    if (!isProtectedInstall(bundleRoot)) return FileDescriptor();
    auto signedManifest = verifiedManifest(bundleRoot, trust, now);
    if (!signedManifest) return FileDescriptor();
    const auto* entry = signedManifest->manifest.library(relativePath);
    if (entry == nullptr) return FileDescriptor();
    // The file at exactly its place in the bundle: no link on the way to it or in its place.
    const std::string path = BundleLayout::pathIn(bundleRoot, relativePath);
    auto resolvedBundle = PathText::resolved(bundleRoot);
    auto resolved = PathText::resolved(path);
    if (!resolvedBundle || !resolved || *resolved != BundleLayout::pathIn(*resolvedBundle, relativePath)) return FileDescriptor();
    FileDescriptor file(::open(resolved->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!file.isOpen() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return FileDescriptor();
    bool userMayOwn = false;
#if defined(VANTLE_TEST_HOOKS)
    userMayOwn = isBelowTestInstallRoot(*resolvedBundle);
#endif
    if (!ownerAndModeAreProtected(info, userMayOwn)) return FileDescriptor();
    auto hash = hashOpenExecutable(file.get(), info);
    if (!hash || *hash != entry->sha256) return FileDescriptor();
    return file;
}

void CodeSignatureCheck::verifyRunningProcess(pid_t pid, const std::string& expectedExecutable, std::string_view componentName,
                                              const CodeSigningTrust& trust, CodeSigningClock::time_point now,
                                              std::optional<RecordedProcessIds> recorded) {
    const std::string name(componentName);
    if (pid < 1) throw PrivateCodeSigningPolicyError::invalidCode(name);
    if (!trust.policy) throw PrivateCodeSigningPolicyError(Case::unavailable);
    const CodeSigningPins& policy = *trust.policy;
    auto found = policy.pinnedComponents().find(componentName);
    if (found == policy.pinnedComponents().end()) throw PrivateCodeSigningPolicyError::invalidCode(name);
    const CodeComponentContract& contract = found->second;
    policy.requireProvisioned(now);
    auto running = ProcessIdentity::executableStatus(pid);
    // Hidden is not absent: the kernel refused to show the file (EACCES or EPERM), and the
    // process was not gone. Only a component that can hold the group, and only with the
    // kernel's record of this user holding it (root's group never counts), may hide it.
    const auto modes = executableModes(componentName);
    const bool runsInstalledCode = !running && recorded && modes && modes->protectedGroup && recorded->effectiveGroup != 0 &&
                                   ProtectedGroup::isHeldBy(recorded->user, recorded->effectiveGroup) &&
                                   ProcessIdentity::executableIsHidden(pid);
    if (!running && !runsInstalledCode) throw PrivateCodeSigningPolicyError::invalidCode(name);
    const std::string requirementText = policy.requirement(componentName, now);
    auto requirement = CodeRequirement::compile(requirementText);
    if (!requirement) throw PrivateCodeSigningPolicyError(Case::invalidRequirement);

    // Both sides are compared with symbolic links resolved; the bundle is what is left of the
    // expected executable's path once the component's place inside a bundle is taken off.
    auto expected = PathText::resolved(expectedExecutable);
    const std::string suffix = "/" + contract.executableRelativePath;
    if (!expected || !expected->ends_with(suffix)) throw PrivateCodeSigningPolicyError::invalidCode(name + "-path");
    const std::string bundleRoot = expected->substr(0, expected->size() - suffix.size());

    auto signedManifest = verifiedManifest(bundleRoot, trust, now);
    if (!signedManifest) throw PrivateCodeSigningPolicyError::invalidCode(name);
    const auto* entry = signedManifest->manifest.component(componentName);
    if (entry == nullptr || entry->executableRelativePath != contract.executableRelativePath ||
        !requirement->isSatisfiedBy(entry->codeIdentifier, signedManifest->signer.sha1)) {
        throw PrivateCodeSigningPolicyError::invalidCode(name);
    }
    FileDescriptor file(::open(expected->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) throw PrivateCodeSigningPolicyError::invalidCode(name);
    auto hash = hashOpenExecutable(file.get(), info);
    if (!hash || *hash != entry->sha256) throw PrivateCodeSigningPolicyError::invalidCode(name);

    if (!runsInstalledCode) {
        auto runningPath = ProcessIdentity::executablePath(pid);
        if (!runningPath || *runningPath != *expected || running->device != info.st_dev || running->inode != info.st_ino) {
            throw PrivateCodeSigningPolicyError::invalidCode(name + "-path");
        }
    }
    // A bundle that its user could rewrite proves nothing about the code that runs next.
    if (!isProtectedInstall(bundleRoot)) throw PrivateCodeSigningPolicyError::invalidCode(name + "-path");
    if (!hasRunnableForm(name, bundleRoot, file.get())) throw PrivateCodeSigningPolicyError::invalidCode(name + "-entitlements");
}

bool CodeSignatureCheck::hasRunnableForm(std::string_view componentName, const std::string& bundleRoot, int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    // Running code must have been started as the install set it up: only then did the kernel
    // give the app and the tool the protected group and shield them from the user's programs.
    const auto form = executableForm(componentName, status, carriesCapability(fd));
    if (form == ExecutableForm::installed) return true;
#if defined(VANTLE_TEST_HOOKS)
    // The test build runs its own bundle as the build staged it, below its protected-install root.
    if (auto resolved = PathText::resolved(bundleRoot); form == ExecutableForm::staged && resolved && isBelowTestInstallRoot(*resolved))
        return true;
#else
    (void)bundleRoot;
#endif
    return false;
}

}  // namespace vantle
