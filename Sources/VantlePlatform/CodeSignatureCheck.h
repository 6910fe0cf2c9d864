#pragma once

// The checks of the bundle's own code on Linux, where no system signature exists: the signed
// manifest of a bundle must verify under a leaf that the trusted policy pins, that is unexpired
// and that chains to the pinned root for code signing; each executable must hash to its
// manifest digest and carry exactly the owner, group and mode of its form; a running process
// must run exactly that file from a root-owned install. Every failure is a
// PrivateCodeSigningPolicyError with the check's name as its detail.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/CodeSigningManifest.h"
#include "VantlePlatform/CodeSigningPins.h"
#include "VantlePlatform/Files/FileDescriptor.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

// What the checks trust: a decoded policy and the resource folder that holds its leaf
// certificates and the root certificate. Always the checking program's own bundle, never the
// bundle under check.
struct CodeSigningTrust {
    std::shared_ptr<const CodeSigningPins> policy;
    std::filesystem::path resourcesFolder;

    // How a program reads the policy of a bundle's resource folder: unavailable when it is missing
    // or not a plain file, invalidPolicy when it does not decode. The code-signing library gives
    // it (CodeSigningPolicyDocument::readPins); each program that checks code sets it once at its
    // start, before any thread.
    using PolicyReader = std::shared_ptr<const CodeSigningPins> (*)(const std::filesystem::path& resourcesFolder);
    static void setPolicyReader(PolicyReader reader) noexcept;

    // The bundle's Contents/Resources policy; unavailable (also when no reader was set) or
    // invalidPolicy.
    static CodeSigningTrust ofBundle(const std::filesystem::path& bundleRoot);
    // The running program's own bundle resources.
    static CodeSigningTrust ofRunningBundle();
};

// Where macOS reads a signature's entitlements, the Linux bundle has the owner, group and mode of
// each executable: they are what gives a program powers beyond its user's. An executable is in
// one of two forms.
//  - staged: as the build leaves it and as an installable copy holds it: mode 0755, no set-id
//    bit.
//  - installed: as the install sets it, owned by root: the app and the command-line tool
//    root:<protected group> 2755 (setgid, so the kernel starts them in secure-execution mode and
//    the user's other programs can neither trace nor read them), the custody broker
//    root:<protected group> 0750 (only a holder of the group can start it, and it inherits the
//    group), the others 0755.
// In either form no executable carries a file capability, and none the setuid bit.
enum class ExecutableForm { staged, installed };

struct ExecutableModes {
    mode_t staged = 0755;
    mode_t installed = 0755;
    // Whether the installed form belongs to the protected group.
    bool protectedGroup = false;
};

// The ids of a process under check as the kernel recorded them where that process cannot forge
// them: a socket peer's at connect time (SO_PEERCRED), or this process's parent's, read from
// /proc while it stayed the parent.
struct RecordedProcessIds {
    uid_t user = 0;
    gid_t effectiveGroup = 0;
};

struct VerifiedCodeSigningManifest {
    CodeSigningManifest manifest;
    CodeSigningLeafPin signer;
};

namespace CodeSignatureCheck {

// A leaf certificate evaluated alone under the root: the chain verifies at now, the leaf is no
// CA, is not self-issued, allows digital signatures and carries the code-signing extended key
// usage, and its key is P-256.
bool leafIsTrustedForCodeSigning(ByteView leafDER, ByteView rootDER, CodeSigningClock::time_point now);

// The first common name of the certificate's subject, as UTF-8 text; nothing for bytes that are
// not exactly one DER certificate, or a subject without a common name.
std::optional<std::string> certificateCommonName(ByteView der);

// The manifest of the bundle at bundleRoot, when its signature verifies under a trusted leaf of
// the policy whose certificate matches its pins and is trusted for code signing. A check that
// passed leaves its verdict for exactly these bytes (CheckedSignatures), which a later check takes
// instead of parsing the certificates again for as long as both are valid.
std::optional<VerifiedCodeSigningManifest> verifiedManifest(const std::string& bundleRoot, const CodeSigningTrust& trust,
                                                            CodeSigningClock::time_point now);

// The modes of a component's executable in both forms; nothing for a name that is not one of
// the five components.
std::optional<ExecutableModes> executableModes(std::string_view componentName);

// Gives each of the five executables of the bundle at `app` its installed form: root's, its
// installed mode, and `group` where the component runs with the protected group. False when one
// cannot be given it. Without a group, the protected group as this system knows it (false when
// there is none). The launcher of programs not ours (BundleLayout::toolLauncher) is given
// root:<group's name>-run 2755 (ToolLauncher), or root:root 0755 while that run group does not exist.
bool giveInstalledForm(const std::filesystem::path& app, gid_t group);
bool giveInstalledForm(const std::filesystem::path& app);
// Whether each of the five executables of the bundle at `app` is in exactly the installed form
// that giveInstalledForm(app, group) gives it: a regular file (no link), root's, its installed
// mode, and `group` where the component runs with the protected group, root's group elsewhere;
// and the launcher in the form giveInstalledForm gives it.
bool hasInstalledForm(const std::filesystem::path& app, gid_t group);

// The form of a component's executable as its status and its capability record show it, or
// nothing when it is in neither (a setuid bit, a capability, another mode, owner or group).
std::optional<ExecutableForm> executableForm(std::string_view componentName, const struct stat& status, bool carriesCapability);

// An app bundle on disk: complete, exactly the five executables, no symbolic link, every
// executable in its staged or its installed form, every digest and the tree digest as signed.
void verifyBundleOnDisk(const std::string& bundleRoot, const CodeSigningTrust& trust, CodeSigningClock::time_point now);

// The process runs the named component's executable at expectedExecutable, from a signed,
// root-owned bundle, and that file hashes to its signed digest and is in its installed form. (The
// test build also takes the staged form for a bundle below its protected-install root, where the
// build's own bundle and copies of it stand in for an installation.)
//
// Which file the process runs comes from /proc/<pid>/exe. The kernel hides that from the user's
// other processes when the process holds the protected group (setgid, so not dumpable). When
// `recorded` shows this user holding the group, the process runs installed code (only the
// installed app and tool, and the broker they start, can hold it), and for the app, the tool and
// the broker a hidden executable is taken in place of the comparison; everything on disk is
// checked all the same, and an executable the kernel does show is still compared.
void verifyRunningProcess(pid_t pid, const std::string& expectedExecutable, std::string_view componentName, const CodeSigningTrust& trust,
                          CodeSigningClock::time_point now, std::optional<RecordedProcessIds> recorded = std::nullopt);

// Whether the executable of a component, open as fd, may run as the component:
// it is in its installed form. (The test build also takes the staged form for a bundle below its
// protected-install root.)
bool hasRunnableForm(std::string_view componentName, const std::string& bundleRoot, int fd);

// True when the bundle, every object in it and every folder above it up to "/" belong to root
// and are writable by no group and no other user.
bool isProtectedInstall(const std::string& bundleRoot);

// One of the manifest's signed libraries (CodeSigningManifest::signedLibraries) of the bundle at
// bundleRoot, open for reading, when the bundle is a protected install, its manifest verifies
// under `trust`, and the file at exactly that place (no symbolic link) is a regular file that
// belongs to root, that no group and no other user may write, and that hashes to the digest the
// manifest records for it. (The test build also takes a bundle below its protected-install
// root, as the running-code checks do.) A descriptor that is not open otherwise. Loading through
// the descriptor (FileDescriptor::pathInThisProcess) loads the file that was checked.
FileDescriptor openSignedLibrary(const std::string& bundleRoot, std::string_view relativePath, const CodeSigningTrust& trust,
                                 CodeSigningClock::time_point now);

// The bundle tree digest that the manifest records: the whole tree, manifest files left out, and
// each executable counted with its staged mode also when it has its installed one, so that the
// install's modes do not change what was signed. (Which forms are acceptable is the form check's
// business, not the digest's.)
std::string signedTreeDigest(const std::string& bundleRoot);

}  // namespace CodeSignatureCheck

}  // namespace vantle
