/*
 * Checks and decodes update requests, and derives where their receipts are placed. decodeStrict
 * settles size, JSON shape and member names first, then builds the request and lets validate judge
 * the values. The constructor checks nothing, so a request built directly has to be passed to
 * validate by its caller.
 */
#include "VantleAgentProtocol/LocalPrivateUpdateRequest.h"

#include "VantleDocuments/JSONDuplicateKeys.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Text/UnicodeProperties.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <algorithm>
#include <set>

namespace vantle {

namespace {

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool isRequestId(std::string_view id) {
    // The length is 5 for the prefix plus 32 digits. receiptPath uses the id as a file name, and
    // this form leaves no room for a slash or a dot in it.
    if (id.size() != 37 || id.substr(0, 5) != "lupd_") return false;
    for (char c : id.substr(5))
        if (!isLowerHex(c)) return false;
    return true;
}

// Absolute, at most 4096 bytes, no control scalar, already in standard form (no ".", "..",
// empty component or trailing slash), and the required extension in any letter case.
bool isValidAbsolutePath(std::string_view path, std::string_view extension) {
    if (path.empty() || path.front() != '/' || path.size() > 4096) return false;
    auto scalars = Unicode::decodeUTF8(path);
    if (!scalars) return false;
    for (char32_t scalar : *scalars)
        if (scalar < 0x20 || scalar == 0x7F) return false;
    std::string_view rest = path.substr(1);
    std::string_view last;
    // Walks the components, keeping the latest in last. "/a/b.zip" gives "a" and then "b.zip";
    // "/a/" ends in an empty component and is refused, and so is "/" alone.
    for (;;) {
        auto slash = rest.find('/');
        std::string_view component = rest.substr(0, slash);
        if (component.empty() || component == "." || component == "..") return false;
        last = component;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    auto dot = last.rfind('.');
    // Needs a name before the dot and text after it, so ".zip" and "a." are refused. Only the last
    // dot counts: "x.tar.ZIP" is compared as "zip", which means the extension argument must be
    // given in lower case.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == last.size()) return false;
    return Unicode::lowercased(last.substr(dot + 1)) == extension;
}

[[noreturn]] void malformed() { throw LocalPrivateUpdateRequestError(LocalPrivateUpdateRequestError::Case::invalid); }

}  // namespace

LocalPrivateUpdateRequestError::LocalPrivateUpdateRequestError(Case c) : CaseError(c, "The local private-update request is malformed") {}

LocalPrivateUpdateRequest::LocalPrivateUpdateRequest(std::string requestId, Mode mode, std::string artifactPath, std::string manifestPath)
    : schemaVersion(schema), requestId(std::move(requestId)), mode(mode), artifactPath(std::move(artifactPath)),
      manifestPath(std::move(manifestPath)) {}

void LocalPrivateUpdateRequest::validate() const {
    if (schemaVersion != schema) malformed();
    if (!isRequestId(requestId)) malformed();
    if (!isValidAbsolutePath(artifactPath, "zip") || !isValidAbsolutePath(manifestPath, "json")) malformed();
    // Compares bytes. As both paths are already in standard form, a spelling such as "/a/./b"
    // cannot disguise an equal pair.
    if (artifactPath == manifestPath) malformed();
}

LocalPrivateUpdateRequest LocalPrivateUpdateRequest::decodeStrict(ByteView bytes) {
    // Comes before parsing, so an oversized input costs no parsing work.
    if (bytes.size() > maximumBytes) malformed();
    // A member named twice would let two readers disagree about the request: refused. Every
    // member is a plain text, so only the outermost object can repeat one.
    auto reading = JSONDuplicateKeys::parse<nlohmann::json>(bytes, JSONDuplicateKeys::Scope::outermostObject);
    if (reading.fault == JSONDuplicateKeys::Fault::notJSON) throw DocumentError(DocumentError::Case::dataCorrupted);
    nlohmann::json& document = reading.document;
    if (reading.fault == JSONDuplicateKeys::Fault::repeatedKey || !document.is_object()) malformed();
    static const std::set<std::string> members = {"schemaVersion", "requestId", "mode", "artifactPath", "manifestPath"};
    // Equal counts, together with the check that each key is known, prove that no member is
    // missing. The lookups by name below depend on this, since operator[] on a non-const JSON
    // object would insert a null for an absent key.
    if (document.size() != members.size()) malformed();
    for (const auto& [key, value] : document.items())
        if (members.count(key) == 0 || !value.is_string()) malformed();
    auto mode = fromRawValue<Mode>(document["mode"].get<std::string>());
    if (!mode) throw DocumentError(DocumentError::Case::dataCorrupted, "mode");
    LocalPrivateUpdateRequest request(document["requestId"].get<std::string>(), *mode, document["artifactPath"].get<std::string>(),
                                      document["manifestPath"].get<std::string>());
    // The constructor stamped the current schema; the sender's own text has to replace it, or
    // validate would accept a request of any schema.
    request.schemaVersion = document["schemaVersion"].get<std::string>();
    request.validate();
    return request;
}

BridgeJSONValue LocalPrivateUpdateRequest::bridgeJSON() const { return DocumentFields::encode(*this); }

std::filesystem::path LocalPrivateUpdateRequest::receiptPath(const std::string& requestId,
                                                             const std::optional<std::filesystem::path>& base) {
    std::filesystem::path root = base ? *base : UserFolders::vantleSupport();
    return root / "LocalPrivateUpdates" / "v1" / "receipts" / (requestId + ".json");
}

}  // namespace vantle
