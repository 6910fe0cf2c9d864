#include "Vantle/Assist/AssistTunnel.h"

#include "Vantle/Assist/AssistKeychain.h"
#include "Vantle/Assist/AssistStoreFolder.h"
#include "VantlePlatform/Crypto/Ed25519.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/SshKeyEncoding.h"

namespace vantle::AssistTunnel {

namespace {

std::string publicLineOfKeyText(const SecretBytes& text) {
    const std::optional<Bytes> blob = SshKeyEncoding::publicKeyBlobOfPrivateKeyText(text.exposedView());
    if (!blob || SshKeyEncoding::keyTypeOfBlob(*blob) != std::optional<std::string>("ssh-ed25519"))
        throw TunnelError::publicKeyUnreadable();
    return "ssh-ed25519 " + Base64::encode(*blob) + " " + std::string(keyComment);
}

void writePublicFile(const HomeFolder& folder, const std::string& line) {
    const std::string text = line + "\n";
    AssistStoreFolder::write(folder, publicKeyFileName, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<SecretBytes> privateKeyText(KeychainStore& keychain) { return keychain.value(AssistKeychain::tunnelKeyAccount); }

std::string ensureTunnelKeypair(KeychainStore& keychain, const std::optional<std::filesystem::path>& directory) {
    const std::filesystem::path path = directory ? *directory : assistStoreDefaultDirectory();
    HomeFolder folder = AssistStoreFolder::secure(path);
    folder.setOwnNames([](std::string_view name) { return name == publicKeyFileName; });

    if (std::optional<SecretBytes> stored = privateKeyText(keychain)) {
        if (!folder.readIfExists(publicKeyFileName, AssistStoreFolder::maximumFileBytes))
            writePublicFile(folder, publicLineOfKeyText(*stored));
    } else {
        // No private key: whatever public file is there belongs to no key of ours.
        try {
            (void)folder.remove(publicKeyFileName);
        } catch (const std::exception&) {
        }
        const SecretBytes seed = Ed25519::randomSeed();
        const SecretBytes text = SshKeyEncoding::ed25519PrivateKeyText(seed, keyComment);
        keychain.create(exposedText(text), AssistKeychain::tunnelKeyAccount);
        writePublicFile(folder, publicLineOfKeyText(text));
    }

    std::optional<Bytes> bytes;
    try {
        bytes = folder.readIfExists(publicKeyFileName, AssistStoreFolder::maximumFileBytes);
    } catch (const std::exception&) {
        throw TunnelError::publicKeyUnreadable();
    }
    if (!bytes) throw TunnelError::publicKeyUnreadable();
    const std::string line(trimmed(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())));
    if (!line.starts_with("ssh-ed25519 ")) throw TunnelError::publicKeyUnreadable();
    return line;
}

}  // namespace vantle::AssistTunnel
