#pragma once

// The public keys of this computer's approved assist grants, as the embedded server admits them.
//
// They live in "authorized_keys" of the protected folder "Assist/v1" (AssistTrustFolder), where
// no other program of the person can add its own key. Only the app's processes read them, and
// hand them to this app's own SSH server in its configuration on a pipe (the server never holds
// the protected group): never in ~/.ssh/authorized_keys, where the system's sshd would also
// admit them with a terminal, outside the shell refusal and the session log. Every reader goes
// through here.
//
// One block of two lines per grant, each ending with a line feed:
//   # vantle-assist <grantId>
//   restrict,pty <key> # vantle-assist=<grantId>
// The key line's tag identifies the grant; the marker goes with it. Lines of other grants and any
// other lines come back byte for byte. Every rewrite holds the store lock "authorized-keys", so a
// removal and an install in two processes cannot undo each other.

#include "Vantle/Assist/AssistTrustFolder.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

// 1 to 128 bytes, each an ASCII letter, a digit, "-", "." or "_": the only grant ids a
// configuration line, a tag or a cut may carry.
bool isValidGrantIdentifier(std::string_view text) noexcept;

class AssistProvisioner {
public:
    static constexpr std::string_view fileName = "authorized_keys";
    static constexpr std::string_view lockName = "authorized-keys";
    static constexpr std::string_view malformedKeyMessage =
        "The requester's SSH public key is not a single well-formed public key line; refusing to install it.";
    static constexpr std::string_view invalidGrantIdMessage =
        "The assist grant id is not a valid grant identifier; refusing to install its key.";

    // The protected folder (AssistTrustFolder::assist()), or a plain folder a test names.
    // Creates nothing.
    AssistProvisioner();
    explicit AssistProvisioner(std::filesystem::path directory);

    const std::filesystem::path& directory() const noexcept { return directory_; }
    std::filesystem::path filePath() const { return directory_ / std::string(fileName); }

    // The key line with spaces, tabs, carriage returns and line feeds trimmed at both ends, when it
    // is one well-formed OpenSSH public key: a key type the embedded server accepts, one padded
    // standard base64 body that decodes to one whole key of that type
    // (SshKeyEncoding::isWholePublicKeyBlob), at most one comment word, and no control character
    // anywhere. Nothing otherwise.
    static std::optional<std::string> normalizedKeyLine(std::string_view publicKey);

    // Replaces the grant's block with a new one at the end of the file. A key that is not one
    // well-formed line, or a grant id that fails isValidGrantIdentifier, throws
    // AssistError::invalid and leaves the file as it was. Folder, lock and write failures pass
    // through; the atomic replace leaves the old file whole.
    void installAuthorizedKey(std::string_view publicKey, std::string_view grantId) const;
    // Drops the grant's block. Nothing to do without a file. Write failures pass through.
    void removeAuthorizedKey(std::string_view grantId) const;
    // Whether the file holds the grant's tagged key line (its marker alone does not count). False
    // when the file cannot be read.
    bool hasAuthorizedKey(std::string_view grantId) const noexcept;
    // The file's text, empty when absent: for the embedded server's configuration.
    std::string contents() const;

    // Whether the text is made only of whole blocks as installAuthorizedKey writes them: each a
    // marker line of a valid grant id, then its key line "restrict,pty <key> # vantle-assist=<id>"
    // of the same id with a key normalizedKeyLine keeps as it is, every line ending with a line
    // feed. An empty text is one. The earlier home file is adopted only when it is.
    static bool isOwnDocument(std::string_view text);

    // The text without the grant's lines: a line holding the tag "# vantle-assist=<grantId>" with
    // the id followed by white space or the end of the line, anywhere in it, and a line that is
    // exactly the marker "# vantle-assist <grantId>" (a carriage return before the line feed
    // allowed). Lines are split at line feeds; everything else comes back unchanged.
    static std::string strip(std::string_view grantId, std::string_view text);
    // Whether a line carries the grant's tag, by the rule of strip.
    static bool carriesTag(std::string_view line, std::string_view grantId) noexcept;

    // Whether something answers on 127.0.0.1:22 within one second.
    static bool isRemoteLoginOn() noexcept;

private:
    AssistTrustFolder folder_;
    std::filesystem::path directory_;
};

}  // namespace vantle
