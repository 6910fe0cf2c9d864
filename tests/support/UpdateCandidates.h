#pragma once

// What the update tests build their candidates from: zip archives written with libarchive,
// copies of the staged bundle with another version signed by the test build's code-signing
// identity, release manifests signed with the test release key, and the installed form of a
// trial installation's executables.

#include "VantlePlatform/CodeComponents.h"
#include "VantlePlatform/CodeSignatureCheck.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantleUpdateProtocol/ReleaseSigning.h"
#include "VantleUpdateProtocol/ReleaseTrust.h"
#include "support/FileContents.h"
#include "support/ReleaseManifestText.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vantle::testing {

namespace updatefs = std::filesystem;

struct ZipEntry {
    std::string name;
    std::string contents;
    mode_t type = AE_IFREG;
    mode_t permissions = 0644;
    std::string linkTarget;
};

inline void writeZip(const updatefs::path& zip, const std::vector<ZipEntry>& entries) {
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    archive_write_set_options(writer, "zip:compression=store");
    ASSERT_EQ(archive_write_open_filename(writer, zip.c_str()), ARCHIVE_OK);
    for (const auto& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_filetype(entry, item.type);
        archive_entry_set_perm(entry, item.permissions);
        if (item.type == AE_IFLNK) archive_entry_set_symlink(entry, item.linkTarget.c_str());
        archive_entry_set_size(entry, item.type == AE_IFREG ? static_cast<la_int64_t>(item.contents.size()) : 0);
        ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << item.name;
        if (item.type == AE_IFREG && !item.contents.empty()) archive_write_data(writer, item.contents.data(), item.contents.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
}

inline std::vector<ZipEntry> entriesOfBundle(const updatefs::path& bundle, const std::string& top) {
    std::vector<ZipEntry> entries{{top + "/", "", AE_IFDIR, 0755, ""}};
    for (const auto& item : updatefs::recursive_directory_iterator(bundle)) {
        const std::string name = top + "/" + updatefs::relative(item.path(), bundle).string();
        const auto mode = static_cast<mode_t>(item.symlink_status().permissions()) & 07777;
        if (item.is_directory())
            entries.push_back({name + "/", "", AE_IFDIR, mode, ""});
        else
            entries.push_back({name, readText(item.path()), AE_IFREG, mode, ""});
    }
    return entries;
}

inline std::string versionOf(const updatefs::path& bundle) {
    const std::string plist = readText(bundle / "Contents/Info.plist");
    const auto key = plist.find("CFBundleShortVersionString");
    const auto start = plist.find("<string>", key) + 8;
    return plist.substr(start, plist.find("</string>", start) - start);
}

inline void setVersion(const updatefs::path& bundle, const std::string& version) {
    const updatefs::path file = bundle / "Contents/Info.plist";
    std::string plist = readText(file);
    const auto key = plist.find("CFBundleShortVersionString");
    const auto start = plist.find("<string>", key) + 8;
    plist.replace(start, plist.find("</string>", start) - start, version);
    const auto mode = updatefs::status(file).permissions();
    writeText(file, plist);
    updatefs::permissions(file, mode, updatefs::perm_options::replace);
}

// Signs the bundle with the test build's code-signing identity, as the build signs its own.
inline void signBundle(const updatefs::path& bundle) {
    ChildProcessOptions options;
    options.executable = updatefs::path(VANTLE_BINARY_DIR) / "tools/vt-sign-bundle";
    options.arguments = {"--identity", (updatefs::path(VANTLE_BINARY_DIR) / "signing").string(), "--bundle", bundle.string()};
    options.environment = {"PATH=/usr/bin:/bin"};
    const auto result = ChildProcess::run(options, {}, std::chrono::seconds(60));
    ASSERT_TRUE(result.status.exited && result.status.code == 0) << stringOf(result.standardError);
}

inline std::string bumped(const std::string& version) {
    const auto dot = version.rfind('.');
    return version.substr(0, dot + 1) + std::to_string(std::stoll(version.substr(dot + 1)) + 1);
}

inline std::string digestOf(const updatefs::path& file) { return Hex::encode(Sha256::hash(viewOf(readText(file)))); }

// An earlier build's archive: a bundle named `top` of version 0.8.0 whose main executable is the
// shell script `mainScript`.
inline std::vector<ZipEntry> legacyBundleEntries(const std::string& mainScript, const std::string& top = "Vantle.app") {
    return {{top + "/", "", AE_IFDIR, 0755, ""},
            {top + "/Contents/", "", AE_IFDIR, 0755, ""},
            {top + "/Contents/Info.plist", "<plist><dict><key>CFBundleShortVersionString</key><string>0.8.0</string></dict></plist>",
             AE_IFREG, 0644, ""},
            {top + "/Contents/MacOS/", "", AE_IFDIR, 0755, ""},
            {top + "/Contents/MacOS/Vantle", mainScript, AE_IFREG, 0755, ""}};
}

// Makes the candidate pin that earlier build ("legacy-0.8.0", its archive and tree digests,
// installed at `target`, carried across by the candidate's own migration bridge), then signs it.
inline void pinLegacyRelease(const updatefs::path& candidate, const updatefs::path& target, const std::string& archiveSHA256,
                             const std::string& treeSHA256) {
    const nlohmann::json policy = {{"schemaVersion", "vantle.private-legacy-bootstrap-policy.v1"},
                                   {"canonicalTargetPath", target.string()},
                                   {"legacyArtifacts",
                                    {{{"id", "legacy-0.8.0"},
                                      {"version", "0.8.0"},
                                      {"archiveSHA256", archiveSHA256},
                                      {"treeSHA256", treeSHA256},
                                      {"keychainMigration", {{"source", "tenant-device-file"}, {"bridge", "private-candidate"}}}}}}};
    writeText(candidate / "Contents/Resources/private-legacy-bootstrap-policy.json", policy.dump());
    signBundle(candidate);
}

inline std::string manifestText(const std::string& version, const std::string& sha256, const updatefs::path& key = testReleaseKeyPath()) {
    const auto keyId = ReleaseTrust::publicKeyId(ReleaseTrust::builtInKey()->x963Representation());
    const auto manifest = signedManifest(keyId, key, "linux", version, sha256);
    return manifestDocumentText(manifest);
}

// The protected group of these tests: an existing system group without members stands in.
inline gid_t trialGroup() {
    static const gid_t group = [] {
        TestHooks::setGroupOverride(std::string("nogroup"));
        return ProtectedGroup::id().value_or(0);
    }();
    return group;
}

// Sets a bundle's executables to the installed form, as install-bundle does.
inline void setInstalledForm(const updatefs::path& bundle) {
    for (const auto& [name, contract] : CodeComponents::contracts()) {
        const auto modes = CodeSignatureCheck::executableModes(name);
        const updatefs::path executable = bundle / contract.executableRelativePath;
        ASSERT_EQ(::chown(executable.c_str(), 0, modes->protectedGroup ? trialGroup() : 0), 0);
        ASSERT_EQ(::chmod(executable.c_str(), modes->installed), 0);
    }
    // The launcher of programs not ours, as an install without a run group leaves it: root's, 0755
    // (a bundle copied under the trial group would have that group).
    const updatefs::path launcher = bundle / std::string(BundleLayout::toolLauncher);
    ASSERT_EQ(::chown(launcher.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(launcher.c_str(), 0755), 0);
    // Its folder, which only the group may pass.
    const updatefs::path folder = bundle / std::string(BundleLayout::toolLauncherFolder);
    ASSERT_EQ(::chown(folder.c_str(), 0, trialGroup()), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
}

}  // namespace vantle::testing
