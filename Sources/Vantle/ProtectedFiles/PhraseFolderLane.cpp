#include "Vantle/ProtectedFiles/PhraseFolderLane.h"

#include "Vantle/Recovery/Phrase/PhraseLaneSupport.h"
#include "Vantle/ProtectedFiles/ProtectedFilesSystem.h"
#include "Vantle/Recovery/Phrase/PhraseError.h"

namespace vantle {

namespace {

using namespace PhraseLaneSupport;
namespace fs = std::filesystem;

constexpr std::string_view encryptUsage = "Usage: Vantle --phrase-encrypt (--personal | --project <name>) --path <absolute-path>";
constexpr std::string_view decryptUsage = "Usage: Vantle --phrase-decrypt --path <absolute-archive-path>";

bool absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::pair<PhraseRootDomain, fs::path> parseEncrypt(const std::vector<std::string>& words) {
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

BridgeJSONValue operationReceipt(const fs::path& source, const fs::path& destination, const PhraseFolderReceipt& result) {
    BridgeJSONValue document = BridgeJSONValue::object();
    document.set("schemaVersion", "vantle.phrase-folder-operation.v1");
    document.set("status", "ok");
    document.set("sourcePath", source.string());
    document.set("destinationPath", destination.string());
    document.set("result", result.toJSON());
    return document;
}

}  // namespace

int PhraseFolderLane::run(const std::vector<std::string>& arguments) {
    try {
        const std::shared_ptr<const ProtectedFilesOperation> operation = makeSystemProtectedFilesOperation();
        if (arguments.front() == encryptFlag) {
            const auto [domain, folder] = parseEncrypt(arguments);
            const ProtectedFilesEncryptionPreview preview = operation->previewEncryption(folder, domain);
            const PhraseFolderReceipt result = operation->encrypt(preview);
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
