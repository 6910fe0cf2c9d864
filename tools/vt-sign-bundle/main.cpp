// vt-sign-bundle: the build's signer. It reads a signing identity (a P-256 root certificate and a
// P-256 code-signing leaf with its key) from a private folder outside the source tree, sets the
// bundle's modes, writes its code-signing policy and certificates, and signs its manifest once
// every executable and resource is in place. It never enters the bundle.
//
//   vt-sign-bundle --identity <folder> [--create-if-missing] --bundle <Vantle.app> [--resources <folder>]...
//
// The first --resources folder must be the bundle's own Contents/Resources; further ones (the
// test copy of the resources) receive the same policy and certificates.
//
// With --create-if-missing the folder holds a development identity that the signer makes itself:
// it issues one leaf and discards the root's key at once, so no key that could issue another
// leaf is ever written to the builder's home, where the builder's every program (agents
// included) can read it. When the leaf expires, removing the folder makes a new identity.

#include "VantleCodeSigning/CodeSigningPolicyDocument.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/CodeIdentity/BundleTree.h"
#include "VantlePlatform/CodeSignatureCheck.h"
#include "VantlePlatform/CodeSigningManifest.h"
#include "VantlePlatform/Files/PlainFile.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <nlohmann/json.hpp>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace vantle;
namespace fs = std::filesystem;

namespace {

template <auto Free>
struct OpenSSLFree {
    template <class T>
    void operator()(T* p) const {
        Free(p);
    }
};
using Key = std::unique_ptr<EVP_PKEY, OpenSSLFree<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, OpenSSLFree<X509_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, OpenSSLFree<EVP_MD_CTX_free>>;
using Memory = std::unique_ptr<BIO, OpenSSLFree<BIO_free>>;

[[noreturn]] void fail(const std::string& sentence) {
    std::cerr << "vt-sign-bundle: " << sentence << "\n";
    std::exit(1);
}

// Writes a file whole (temp file, fsync, rename) with the given mode; unchanged content is left
// untouched so that the tree keeps its times.
void writeFile(const fs::path& path, ByteView bytes, mode_t mode) {
    if (auto existing = readPlainFile(path); existing && *existing == Bytes(bytes.begin(), bytes.end())) {
        ::chmod(path.c_str(), mode);
        return;
    }
    const fs::path temporary = path.string() + ".tmp-" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) fail("cannot write " + path.string());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            ::unlink(temporary.c_str());
            fail("cannot write " + path.string());
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        fail("cannot write " + path.string());
    }
}

Bytes derOf(X509* certificate) {
    unsigned char* out = nullptr;
    const int length = i2d_X509(certificate, &out);
    if (length <= 0) fail("cannot encode a certificate");
    Bytes der(out, out + length);
    OPENSSL_free(out);
    return der;
}

Bytes pemOfKey(EVP_PKEY* key) {
    Memory memory(BIO_new(BIO_s_secmem()));
    if (!memory || PEM_write_bio_PrivateKey(memory.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) fail("cannot encode a key");
    char* data = nullptr;
    const long length = BIO_get_mem_data(memory.get(), &data);
    return Bytes(data, data + length);
}

Key keyFromPEM(const Bytes& pem) {
    Memory memory(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return Key(memory ? PEM_read_bio_PrivateKey(memory.get(), nullptr, nullptr, nullptr) : nullptr);
}

Certificate certificateFromDER(const Bytes& der) {
    const unsigned char* cursor = der.data();
    return Certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
}

Key generateP256() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) fail("cannot generate a P-256 key");
    return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr || X509_add_ext(certificate, extension, -1) != 1) fail("cannot build a certificate extension");
    X509_EXTENSION_free(extension);
}

Certificate issue(EVP_PKEY* subjectKey, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey, long days, bool authority) {
    Certificate certificate(X509_new());
    if (!certificate) fail("cannot build a certificate");
    X509_set_version(certificate.get(), 2);
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) fail("no secure random source");
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), days * 86400);
    X509_set_pubkey(certificate.get(), subjectKey);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
    if (authority) {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(certificate.get(), signer, NID_ext_key_usage, "critical,codeSigning");
    }
    addExtension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer != nullptr) addExtension(certificate.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (X509_sign(certificate.get(), issuerKey, EVP_sha256()) <= 0) fail("cannot sign a certificate");
    return certificate;
}

// Sets every mode of the bundle explicitly, so that what is signed does not depend on the
// builder's umask: folders 0755, the five executables, the update's privileged step and the launcher of programs not ours 0755 (their
// staged form; the install sets their installed one), every other file 0644 (the windows library too: the loader maps it without an
// executable mode). Symbolic links are left alone; the bundle check at the end refuses them.
void setBundleModes(const std::string& bundleRoot) {
    std::set<std::string> executables;
    for (const auto& [name, contract] : CodeComponents::contracts()) executables.insert(contract.executableRelativePath);
    // The update's privileged step is an executable of the bundle without being a component.
    executables.insert(std::string(BundleLayout::updateInstallStep));
    // So is the launcher of programs not ours.
    executables.insert(std::string(BundleLayout::toolLauncher));
    std::error_code error;
    auto setMode = [&](const fs::path& path, mode_t mode) {
        if (::chmod(path.c_str(), mode) != 0) fail("cannot set the mode of " + path.string());
    };
    setMode(bundleRoot, 0755);
    for (auto item = fs::recursive_directory_iterator(bundleRoot, error); !error && item != fs::recursive_directory_iterator();
         item.increment(error)) {
        const auto status = item->symlink_status();
        const std::string relative = item->path().lexically_relative(bundleRoot).string();
        if (fs::is_directory(status))
            setMode(item->path(), 0755);
        else if (fs::is_regular_file(status))
            setMode(item->path(), executables.contains(relative) ? 0755 : 0644);
    }
    if (error) fail("cannot walk the bundle " + bundleRoot + ": " + error.message());
}

struct Identity {
    Certificate root;
    Certificate leaf;
    Key leafKey;
};

// The identity folder and its key files must be private to their owner.
void requirePrivate(const fs::path& path, mode_t mode) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) fail("cannot read " + path.string());
    if ((info.st_mode & 07777) != mode || info.st_uid != ::getuid()) {
        fail(path.string() + " must belong to this user with mode " + (mode == 0700 ? std::string("0700") : std::string("0600")));
    }
}

Identity loadOrCreateIdentity(const fs::path& folder, bool development) {
    const fs::path rootCertificate = folder / "root.cer", rootKey = folder / "root.key", leafCertificate = folder / "leaf.cer",
                   leafKey = folder / "leaf.key";
    if (!fs::exists(leafKey)) {
        if (!development) fail("no signing identity in " + folder.string() + " (root.cer, leaf.cer, leaf.key)");
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        // The root's key lives only in this scope: it signs its own certificate and the one leaf,
        // and is freed (OpenSSL clears private keys when it frees them) without being written.
        Certificate rootCert, leafCert;
        Key leaf = generateP256();
        {
            Key root = generateP256();
            rootCert = issue(root.get(), "Vantle Private Code Signing Root", nullptr, root.get(), 3650, true);
            leafCert = issue(leaf.get(), "Vantle Private Code Signing Development", rootCert.get(), root.get(), 825, false);
        }
        writeFile(rootCertificate, derOf(rootCert.get()), 0600);
        writeFile(leafCertificate, derOf(leafCert.get()), 0600);
        Bytes leafPEM = pemOfKey(leaf.get());
        writeFile(leafKey, leafPEM, 0600);
        wipeBytes(leafPEM);
        std::cerr << "vt-sign-bundle: created a development signing identity in " << folder.string() << "\n";
    }
    requirePrivate(folder, 0700);
    requirePrivate(leafKey, 0600);
    // A development root key left by an earlier signer is removed: no build needs it, and within
    // the builder's reach it would let any of the builder's programs issue leaves under the root.
    // A release identity's folder is left as its keeper arranged it; the signer never reads it.
    if (development && ::unlink(rootKey.c_str()) == 0) {
        std::cerr << "vt-sign-bundle: removed the development root key " << rootKey.string() << "; no build needs it\n";
    }
    Identity identity;
    auto rootDER = readPlainFile(rootCertificate);
    auto leafDER = readPlainFile(leafCertificate);
    auto leafPEM = readPlainFile(leafKey);
    if (!rootDER || !leafDER || !leafPEM) fail("the signing identity in " + folder.string() + " is incomplete");
    identity.root = certificateFromDER(*rootDER);
    identity.leaf = certificateFromDER(*leafDER);
    identity.leafKey = keyFromPEM(*leafPEM);
    wipeBytes(*leafPEM);
    if (!identity.root || !identity.leaf || !identity.leafKey || X509_check_private_key(identity.leaf.get(), identity.leafKey.get()) != 1) {
        fail("the signing identity in " + folder.string() + " is unreadable or its leaf key does not match its certificate");
    }
    return identity;
}

std::string isoDate(const ASN1_TIME* time) {
    struct tm parts {};
    if (ASN1_TIME_to_tm(time, &parts) != 1) fail("cannot read a certificate date");
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string commonNameOf(X509* certificate) {
    char text[256] = {};
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, text, sizeof text) <= 0)
        fail("the leaf has no common name");
    return text;
}

Bytes policyDocument(const CodeSigningLeafPin& leaf) {
    nlohmann::ordered_json components = nlohmann::ordered_json::object();
    for (std::string_view name : CodeComponents::walkOrder) {
        const auto& contract = CodeComponents::contracts().at(std::string(name));
        components[std::string(name)] = {{"codeIdentifier", contract.codeIdentifier},
                                         {"relativePath", contract.relativePath},
                                         {"executableRelativePath", contract.executableRelativePath},
                                         {"bundleIdentifier", contract.bundleIdentifier}};
    }
    nlohmann::ordered_json document = {
        {"schemaVersion", std::string(CodeSigningPolicyDocument::schema)},
        {"state", "active"},
        {"activeLeafId", leaf.id},
        {"trustedLeaves", nlohmann::ordered_json::array({{{"id", leaf.id},
                                                          {"commonName", leaf.commonName},
                                                          {"sha1", leaf.sha1},
                                                          {"sha256", leaf.sha256},
                                                          {"notAfter", leaf.notAfter},
                                                          {"certificateResource", leaf.certificateResource}}})},
        {"components", components},
    };
    return bytesOf(document.dump(2) + "\n");
}

Bytes signDER(EVP_PKEY* key, ByteView data) {
    DigestContext context(EVP_MD_CTX_new());
    std::size_t length = 0;
    if (!context || EVP_DigestSignInit_ex(context.get(), nullptr, "SHA256", nullptr, nullptr, key, nullptr) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, data.data(), data.size()) != 1) {
        fail("cannot sign the manifest");
    }
    Bytes signature(length);
    if (EVP_DigestSign(context.get(), signature.data(), &length, data.data(), data.size()) != 1) fail("cannot sign the manifest");
    signature.resize(length);
    return signature;
}

}  // namespace

int main(int argc, char** argv) {
    CodeSigningTrust::setPolicyReader(&CodeSigningPolicyDocument::readPins);
    std::optional<fs::path> identityFolder, bundle;
    std::vector<fs::path> resourceFolders;
    bool create = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--create-if-missing")
            create = true;
        else if (argument == "--identity" && i + 1 < argc)
            identityFolder = argv[++i];
        else if (argument == "--bundle" && i + 1 < argc)
            bundle = argv[++i];
        else if (argument == "--resources" && i + 1 < argc)
            resourceFolders.emplace_back(argv[++i]);
        else
            fail("usage: vt-sign-bundle --identity <folder> [--create-if-missing] --bundle <app> [--resources <folder>]...");
    }
    if (!identityFolder || !bundle)
        fail("usage: vt-sign-bundle --identity <folder> [--create-if-missing] --bundle <app> [--resources <folder>]...");
    const std::string bundleRoot = fs::canonical(*bundle).string();
    const fs::path bundleResources = fs::path(bundleRoot) / BundleLayout::resources;
    if (resourceFolders.empty()) resourceFolders.push_back(bundleResources);

    setBundleModes(bundleRoot);
    Identity identity = loadOrCreateIdentity(*identityFolder, create);
    const Bytes leafDER = derOf(identity.leaf.get());
    const Bytes rootDER = derOf(identity.root.get());
    CodeSigningLeafPin leaf;
    leaf.sha256 = sha256Hex(leafDER);
    leaf.sha1 = sha1Hex(leafDER);
    leaf.id = "leaf-" + leaf.sha256.substr(0, 12);
    leaf.commonName = commonNameOf(identity.leaf.get());
    leaf.notAfter = isoDate(X509_get0_notAfter(identity.leaf.get()));
    leaf.certificateResource = "private-code-signing-" + leaf.id + ".cer";
    if (!CodeSignatureCheck::leafIsTrustedForCodeSigning(leafDER, rootDER, CodeSigningClock::now())) {
        fail("the signing leaf in " + identityFolder->string() +
             " is not valid for code signing under its root (expired, or not issued by it)" +
             (create ? std::string("; remove the folder to create a new development identity") : std::string()));
    }

    const Bytes policy = policyDocument(leaf);
    for (const auto& folder : resourceFolders) {
        fs::create_directories(folder);
        // Certificates of earlier identities would linger in the signed tree: remove them.
        for (const auto& item : fs::directory_iterator(folder)) {
            const std::string name = item.path().filename().string();
            if (name.starts_with("private-code-signing-leaf-") && name.ends_with(".cer") && name != leaf.certificateResource) {
                fs::remove(item.path());
            }
        }
        writeFile(folder / std::string(CodeSigningPolicyDocument::resourceName), policy, 0644);
        writeFile(folder / leaf.certificateResource, leafDER, 0644);
        writeFile(folder / std::string(CodeSigningManifest::rootCertificateResourceName), rootDER, 0644);
    }

    CodeSigningManifest manifest;
    manifest.signerSHA256 = leaf.sha256;
    try {
        manifest.treeSHA256 = CodeSignatureCheck::signedTreeDigest(bundleRoot);
    } catch (const std::exception& error) {
        fail(std::string("the bundle tree cannot be digested: ") + error.what());
    }
    for (std::string_view name : CodeComponents::walkOrder) {
        const auto& contract = CodeComponents::contracts().at(std::string(name));
        auto bytes = readPlainFile(fs::path(bundleRoot) / contract.executableRelativePath);
        if (!bytes) fail("the bundle has no " + contract.executableRelativePath);
        manifest.components.push_back(
            {std::string(name), contract.codeIdentifier, contract.bundleIdentifier, sha256Hex(*bytes), contract.executableRelativePath});
    }
    // The libraries the app loads into itself: the loader checks each against its digest here.
    for (std::string_view relative : CodeSigningManifest::signedLibraries()) {
        auto bytes = readPlainFile(fs::path(bundleRoot) / relative);
        if (!bytes) fail("the bundle has no " + std::string(relative));
        manifest.libraries.push_back({sha256Hex(*bytes), std::string(relative)});
    }
    const Bytes manifestBytes = manifest.encoded();
    writeFile(bundleResources / std::string(CodeSigningManifest::resourceName), manifestBytes, 0644);
    writeFile(bundleResources / std::string(CodeSigningManifest::signatureResourceName), signDER(identity.leafKey.get(), manifestBytes),
              0644);

    // The bundle must pass the very check the app runs on it, or the build is wrong.
    try {
        CodeSignatureCheck::verifyBundleOnDisk(bundleRoot, CodeSigningTrust::ofBundle(bundleRoot), CodeSigningClock::now());
    } catch (const std::exception& error) {
        fail(std::string("the signed bundle does not verify: ") + error.what());
    }
    return 0;
}
