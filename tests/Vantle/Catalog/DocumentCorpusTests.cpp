// The catalog documents write and read the bytes they wrote before their fields were declared.

#include "Vantle/Catalog/SecretCatalog.h"
#include "Vantle/Catalog/SecretCatalogField.h"
#include "Vantle/Catalog/SecretCatalogProject.h"
#include "support/GoldenCorpus.h"

#include <gtest/gtest.h>

#include <string>

namespace vantle {
namespace {

std::string bytesOf(const BridgeJSONValue& json) {
    const Bytes encoded = BridgeJSON::encode(json);
    return std::string(encoded.begin(), encoded.end());
}

// The bytes of the document equal the corpus, and the corpus read back writes the same bytes.
template <class Document, class Reader>
void expectGolden(std::string_view name, const Document& document, Reader read) {
    const std::string stored = testing::expectGoldenBytes(name, bytesOf(document.toJSON()));
    if (stored.empty()) return;
    EXPECT_EQ(bytesOf(read(BridgeJSON::decode(std::string_view(stored))).toJSON()), stored) << name;
}

SecretCatalogField fullField() { return SecretCatalogField{SecretGeneration::base64url48, "host:billing:API_KEY", "API \"KEY\" é", true}; }
SecretCatalogField bareField() { return SecretCatalogField{std::nullopt, "host:web:TOKEN", "TOKEN", false}; }

TEST(CatalogDocumentCorpus, FieldsProjectsAndTheCatalogWriteTheRecordedBytes) {
    const auto readField = [](const nlohmann::json& json) { return SecretCatalogField::decode(json); };
    expectGolden("Vantle/Catalog/SecretCatalogField-full", fullField(), readField);
    expectGolden("Vantle/Catalog/SecretCatalogField-bare", bareField(), readField);

    const auto readProject = [](const nlohmann::json& json) { return SecretCatalogProject::decode(json); };
    expectGolden("Vantle/Catalog/SecretCatalogProject", SecretCatalogProject{{fullField(), bareField()}, "billing"}, readProject);
    expectGolden("Vantle/Catalog/SecretCatalogProject-empty", SecretCatalogProject{{}, "web"}, readProject);

    const auto readCatalog = [](const nlohmann::json& json) { return SecretCatalog::decode(json); };
    expectGolden("Vantle/Catalog/SecretCatalog",
                 SecretCatalog{{SecretCatalogProject{{fullField()}, "billing"}, SecretCatalogProject{{}, "web"}}, 1}, readCatalog);
    expectGolden("Vantle/Catalog/SecretCatalog-empty", SecretCatalog{{}, 0}, readCatalog);
}

}  // namespace
}  // namespace vantle
