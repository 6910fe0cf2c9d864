/*
 * Carries out one folder encryption or archive decryption from the words of a command line. The
 * words are matched against fixed shapes, the operation previews the job, that preview is passed
 * straight on to the work, and a receipt of the source, the destination and the archive's result
 * is emitted as JSON. Anything thrown on the way, from a misplaced word to a failed archive, ends
 * in the one handler that turns it into the exit status.
 */
#include "Vantle/ProtectedFiles/PhraseFolderLane.h"

#include "Vantle/Recovery/Phrase/PhraseLaneSupport.h"
#include "Vantle/ProtectedFiles/ProtectedFilesSystem.h"
#include "Vantle/Recovery/Phrase/PhraseError.h"
#include "VantleDocuments/DocumentFields.h"

#include <string>
#include <tuple>

namespace vantle {

namespace {

using namespace PhraseLaneSupport;
namespace fs = std::filesystem;

constexpr std::string_view encryptUsage = "Usage: Vantle --phrase-encrypt (--personal | --project <name>) --path <absolute-path>";
constexpr std::string_view decryptUsage = "Usage: Vantle --phrase-decrypt --path <absolute-archive-path>";

// Looks at the first character only: "/a/../b" passes, while "docs", "./docs" and an unexpanded
// "~/docs" are refused.
bool absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::pair<PhraseRootDomain, fs::path> parseEncrypt(const std::vector<std::string>& words) {
    // The size is tested first, which keeps the indexes after it in range; words[0] is the lane's
    // flag. The order is fixed too, so "--path" before "--project" matches neither shape and ends
    // in the usage line.
    if (words.size() == 5 && words[1] == "--project" && words[3] == "--path" && absolute(words[4]))
        return {PhraseRootDomain(words[2]), fs::path(words[4])};
    if (words.size() == 4 && words[1] == "--personal" && words[2] == "--path" && absolute(words[3]))
        return {PhraseRootDomain::personal(), fs::path(words[3])};
    throw PhraseError::invalid(std::string(encryptUsage));
}

fs::path parseDecrypt(const std::vector<std::string>& words) {
    if (words.size() == 3 && words[1] == "--path" && absolute(words[2])) return fs::path(words[2]);
    throw PhraseError::invalid(std::string(decryptUsage));
}

// What an encryption or a decryption did: the folder or archive it read, what it wrote, and the
// archive's own receipt.
struct OperationReceipt {
    // The schema and status keep these defaults, since operationReceipt fills only the other
    // three. "ok" holds because a receipt is built only after the work has returned; a failure
    // throws before that.
    std::string schemaVersion = "vantle.phrase-folder-operation.v1";
    std::string status = "ok";
    std::string sourcePath;
    std::string destinationPath;
    PhraseFolderReceipt result;

    // Pairs each JSON key with its member for the encoder, so a member added to the struct needs
    // an entry here to appear in the receipt.
    static constexpr auto fields() {
        using DocumentFields::field;
        using R = OperationReceipt;
        return std::make_tuple(field("schemaVersion", &R::schemaVersion), field("status", &R::status), field("sourcePath", &R::sourcePath),
                               field("destinationPath", &R::destinationPath), field("result", &R::result));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

BridgeJSONValue operationReceipt(const fs::path& source, const fs::path& destination, const PhraseFolderReceipt& result) {
    OperationReceipt receipt;
    receipt.sourcePath = source.string();
    receipt.destinationPath = destination.string();
    receipt.result = result;
    return receipt.toJSON();
}

}  // namespace

// The list must hold at least the flag. Any first word other than encryptFlag takes the decryption
// branch, so the caller has to send only this lane's two flags here.
int PhraseFolderLane::run(const std::vector<std::string>& arguments) {
    try {
        // Made inside the try, so a failure to set up the operation also becomes an exit status.
        const std::shared_ptr<const ProtectedFilesOperation> operation = makeSystemProtectedFilesOperation();
        if (arguments.front() == encryptFlag) {
            const auto [domain, folder] = parseEncrypt(arguments);
            const ProtectedFilesEncryptionPreview preview = operation->previewEncryption(folder, domain);
            const PhraseFolderReceipt result = operation->encrypt(preview);
            // Reports the source as the preview holds it, whereas a decryption reports the archive
            // path as it was typed.
            emit(operationReceipt(preview.source, preview.destination, result));
        } else {
            const fs::path archive = parseDecrypt(arguments);
            const ProtectedFilesDecryptionPreview preview = operation->previewDecryption(archive);
            const PhraseFolderReceipt result = operation->decrypt(preview);
            emit(operationReceipt(archive, preview.destination, result));
        }
        return 0;
    } catch (...) {
        return failCaught(std::current_exception());
    }
}

}  // namespace vantle
