// The production tool's standard output, read the way the tool's client reads each reply: the
// project catalog, a project's schema and the receipt of an intake or a replace. The same bytes
// go to every reader. Each refuses only with the output's own
// errors (and a receipt's tests only with the client's invalidResponse), each with its sentence;
// an accepted document passed the value-free test; a catalog that is accepted is written to the
// cache and read back from it to the same document.

#include "FuzzCheck.h"

#include "Vantle/Production/IntakeReceipt.h"
#include "Vantle/Production/TollhouseClientError.h"
#include "Vantle/Production/TollhouseOutput.h"
#include "Vantle/Production/TollhouseOutputError.h"
#include "VantleDocuments/BridgeJSON.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace vantle;
using vantle::fuzz::require;

namespace {

// The transaction the receipt seeds answer.
constexpr std::string_view transaction = "secret-intake:demo:6f1c2a0e-3b7d-4e5f-9a8b-1c2d3e4f5a6b";

void checkRefusal(const TollhouseOutputError& error) {
    using Case = TollhouseOutputError::Case;
    constexpr std::array<std::pair<Case, std::string_view>, 4> sentences = {{
        {Case::notJSON, "Tollhouse returned an invalid value-free schema"},
        {Case::carriesValue, "Tollhouse schema violated the value-free contract"},
        {Case::undecodable, "Tollhouse returned an invalid value-free response"},
        {Case::invalidCatalog, "Tollhouse returned an invalid project catalog"},
    }};
    for (const auto& [kind, sentence] : sentences) {
        if (error.kind() == kind) {
            require(fuzz::says(error.what(), sentence), "an output refusal carries its sentence");
            return;
        }
    }
    fuzz::fail("an output refusal has one of its cases");
}

// As the client reads a reply: the value-free test, then the decoder, whose decoding errors
// become `undecodable`.
template <class Decode>
auto readReply(std::string_view output, Decode decode) -> std::optional<decltype(decode(nlohmann::json()))> {
    try {
        const nlohmann::json document = TollhouseOutput::parseValueFree(output);
        require(!TollhouseOutput::carriesValue(document), "an accepted reply carries no value");
        try {
            return decode(document);
        } catch (const DocumentError&) {
            throw TollhouseOutputError(TollhouseOutputError::Case::undecodable);
        }
    } catch (const TollhouseOutputError& error) {
        checkRefusal(error);
        return std::nullopt;
    }
}

void checkCatalog(std::string_view output) {
    std::optional<SecretCatalog> catalog;
    try {
        catalog = TollhouseOutput::decodeCatalog(output);
    } catch (const TollhouseOutputError& error) {
        checkRefusal(error);
        return;
    }
    require(catalog->version == 1 && !catalog->projects.empty(), "an accepted catalog is version 1 with a project");
    std::set<std::string> names;
    for (const auto& project : catalog->projects) require(names.insert(project.project).second, "no project is listed twice");
    Bytes cached;
    try {
        cached = BridgeJSON::encode(catalog->toJSON());
        const SecretCatalog again = SecretCatalog::decode(BridgeJSON::decode(cached));
        require(BridgeJSON::encode(again.toJSON()) == cached, "a cached catalog reads back to the same document");
    } catch (const std::exception&) {
        fuzz::fail("an accepted catalog can be cached and read back");
    }
}

void checkReceipt(std::string_view output) {
    const auto receipt = readReply(output, [](const nlohmann::json& json) { return IntakeReceipt::decode(json); });
    if (!receipt) return;
    std::vector<std::string> fieldIds;
    for (const auto& item : receipt->items) fieldIds.push_back("host:" + item.namespaceName + ":" + item.key);
    try {
        IntakeReceipt::validate(*receipt, std::string(transaction), receipt->items.size());
        IntakeReceipt::validateIntakeDestinations(*receipt, fieldIds);
    } catch (const TollhouseClientError& error) {
        require(error.kind() == TollhouseClientError::Case::invalidResponse, "a receipt that does not match is invalidResponse");
        require(error.what()[0] != '\0', "a receipt's refusal says why");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    checkCatalog(output);
    try {
        (void)TollhouseOutput::decodeSchema(output);
    } catch (const TollhouseOutputError& error) {
        checkRefusal(error);
    }
    checkReceipt(output);
    return 0;
}
