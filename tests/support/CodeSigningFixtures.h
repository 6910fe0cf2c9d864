#pragma once

// Test fixtures for the code-identity checks: P-256 certificates made on the spot, copies of the
// staged bundle in private folders under the build tree, manifest re-signing, and a small runner
// for the bundle's executables.

#include "VantlePlatform/CodeIdentity/BundleTree.h"
#include "VantlePlatform/CodeSigningManifest.h"
#include "VantlePlatform/Files/PlainFile.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantle::testing {

namespace fs = std::filesystem;

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using TestKey = std::unique_ptr<EVP_PKEY, KeyFree>;
using TestCertificate = std::unique_ptr<X509, CertificateFree>;

inline TestKey makeP256Key() { return TestKey(EVP_EC_gen("P-256")); }

inline void addTestExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) throw std::runtime_error("extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

struct CertificateOptions {
    bool authority = false;
    bool codeSigning = true;
    long notBeforeSeconds = -60;
    long notAfterSeconds = 365L * 86400;
};

// A certificate for subjectKey, issued by issuer (self-issued when issuer is null).
inline TestCertificate makeCertificate(EVP_PKEY* subjectKey, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
                                       CertificateOptions options = {}) {
    TestCertificate certificate(X509_new());
    X509_set_version(certificate.get(), 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), options.notBeforeSeconds);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), options.notAfterSeconds);
    X509_set_pubkey(certificate.get(), subjectKey);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
    if (options.authority) {
        addTestExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addTestExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addTestExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addTestExtension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature");
        addTestExtension(certificate.get(), signer, NID_ext_key_usage, options.codeSigning ? "codeSigning" : "serverAuth");
    }
    addTestExtension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer != nullptr) addTestExtension(certificate.get(), signer, NID_authority_key_identifier, "keyid:always");
    X509_sign(certificate.get(), issuerKey, EVP_sha256());
    return certificate;
}

inline Bytes derOf(X509* certificate) {
    unsigned char* out = nullptr;
    const int length = i2d_X509(certificate, &out);
    Bytes der(out, out + length);
    OPENSSL_free(out);
    return der;
}

inline TestCertificate certificateFromDER(const Bytes& der) {
    const unsigned char* cursor = der.data();
    return TestCertificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
}

inline Bytes signDER(EVP_PKEY* key, ByteView data) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::size_t length = 0;
    EVP_DigestSignInit_ex(context, nullptr, "SHA256", nullptr, nullptr, key, nullptr);
    EVP_DigestSign(context, nullptr, &length, data.data(), data.size());
    Bytes signature(length);
    EVP_DigestSign(context, signature.data(), &length, data.data(), data.size());
    EVP_MD_CTX_free(context);
    signature.resize(length);
    return signature;
}

inline void writeBytes(const fs::path& path, ByteView bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
    // An empty span's data() may be null, which fwrite must not be handed even for no bytes.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// A signing identity folder as the signer reads it (root.cer, leaf.cer, leaf.key), private to
// this user.
inline void writeSigningIdentity(const fs::path& folder, X509* root, X509* leaf, EVP_PKEY* leafKey) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    writeBytes(folder / "root.cer", derOf(root));
    writeBytes(folder / "leaf.cer", derOf(leaf));
    BIO* memory = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(memory, leafKey, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(memory, &data);
    writeBytes(folder / "leaf.key", ByteView(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length)));
    BIO_free(memory);
    for (const char* name : {"root.cer", "leaf.cer", "leaf.key"}) {
        fs::permissions(folder / name, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    }
}

// Re-signs a bundle's manifest with another key, naming the given certificate as its signer.
inline void resignManifest(const fs::path& bundle, X509* signerCertificate, EVP_PKEY* signerKey) {
    const fs::path resources = bundle / "Contents" / "Resources";
    auto manifest = CodeSigningManifest::decode(*readPlainFile(resources / std::string(CodeSigningManifest::resourceName)));
    if (!manifest) throw std::runtime_error("no manifest");
    manifest->signerSHA256 = sha256Hex(derOf(signerCertificate));
    const Bytes bytes = manifest->encoded();
    writeBytes(resources / std::string(CodeSigningManifest::resourceName), bytes);
    writeBytes(resources / std::string(CodeSigningManifest::signatureResourceName), signDER(signerKey, bytes));
}

// A private folder under the build tree (which the test build treats as a protected install
// root), removed with everything in it at the end of the test.
class BuildTreeTemporaryFolder {
public:
    BuildTreeTemporaryFolder() : folder_("code-identity", preparedBase()) {}
    const fs::path& path() const { return folder_.path(); }

private:
    static fs::path preparedBase() {
        const fs::path base = fs::path(VANTLE_BINARY_DIR) / "tests" / "tmp";
        fs::create_directories(base);
        // Whatever the umask: the protected-install walk refuses a folder others may write.
        fs::permissions(base, fs::perms(0755), fs::perm_options::replace);
        return base;
    }
    TemporaryFolder folder_;
};

inline const fs::path stagedBundle() { return fs::path(VANTLE_BUNDLE_DIR); }
// The staged bundle's app executable.
inline fs::path stagedMain() { return stagedBundle() / "Contents" / "MacOS" / "Vantle"; }

// A copy of the staged bundle (modes kept, no links followed) at <folder>/<name>.
inline fs::path copyStagedBundle(const fs::path& folder, const std::string& name = "Vantle.app") {
    const fs::path target = folder / name;
    fs::copy(stagedBundle(), target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    return target;
}

inline void flipFirstByteAfter(const fs::path& file, std::size_t offset) {
    auto bytes = readPlainFile(file);
    if (!bytes || bytes->size() <= offset) throw std::runtime_error("cannot flip " + file.string());
    (*bytes)[offset] ^= 0x01;
    const auto mode = fs::status(file).permissions();
    writeBytes(file, *bytes);
    fs::permissions(file, mode);
}

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// A temporary home for the executables these tests run, so that a run that goes past the
// code-identity lanes (companion tool, migrations) never touches the real home.
inline const std::string& temporaryHomeVariable() {
    static const TemporaryFolder home("vantle-test-home", "/tmp");  // removed when the process ends
    static const std::string variable = "VANTLE_TEST_HOME=" + home.path().string();
    return variable;
}

// A temporary protected state for the same executables (ProtectedStateFixture.h): a private
// folder as the state root and the test's own effective group as the protected group.
inline const std::vector<std::string>& temporaryStateVariables() {
    static const TemporaryFolder root("vantle-test-state", "/tmp");  // removed when the process ends
    static const std::vector<std::string> variables = {"VANTLE_TEST_STATE_ROOT=" + root.path().string(),
                                                       "VANTLE_TEST_GROUP=" + ProtectedStateStandIn::groupName(::getegid())};
    return variables;
}

// Runs an executable with the given arguments and an environment that holds only the test home
// and protected state, and collects its output.
inline RunResult run(const fs::path& executable, const std::vector<std::string>& args) {
    std::vector<std::string> entries = {temporaryHomeVariable()};
    for (const auto& variable : temporaryStateVariables()) entries.push_back(variable);
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        std::vector<char*> argv;
        std::string program = executable.string();
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (auto& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> environment;
        for (auto& entry : entries) environment.push_back(entry.data());
        environment.push_back(nullptr);
        ::execve(program.c_str(), argv.data(), environment.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    RunResult result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, 60000) <= 0) break;
        for (auto& p : fds) {
            if (p.fd < 0 || p.revents == 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(p.fd, buffer, sizeof buffer);
            if (got <= 0) {
                ::close(p.fd);
                p.fd = -1;
                --open;
                continue;
            }
            (p.fd == fds[0].fd ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
        }
    }
    for (auto& p : fds) {
        if (p.fd >= 0) ::close(p.fd);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace vantle::testing
