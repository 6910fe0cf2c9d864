// The catalog documents write and read the bytes they wrote before their fields were declared.

#include "Vantle/Catalog/SecretCatalog.h"
#include "Vantle/Catalog/SecretCatalogField.h"
#include "Vantle/Catalog/SecretCatalogProject.h"
#include "support/GoldenCorpus.h"

#include <gtest/gtest.h>

#include <string>

namespace vantle {
namespace {

// Builds small catalog values by hand and compares them, through expectGoldenDocument, with corpus
// entries looked up by name. The full field carries a generation and text with quotes and a
// non-ASCII letter, while the bare one has neither. Projects and catalogs reuse these two fields,
// so nested documents meet the same cases.
SecretCatalogField fullField() { return SecretCatalogField{SecretGeneration::base64url48, "host:billing:API_KEY", "API \"KEY\" é", true}; }
SecretCatalogField bareField() { return SecretCatalogField{std::nullopt, "host:web:TOKEN", "TOKEN", false}; }

TEST(CatalogDocumentCorpus, FieldsProjectsAndTheCatalogWriteTheRecordedBytes) {
    testing::expectGoldenDocument("Vantle/Catalog/SecretCatalogField-full", fullField());
    testing::expectGoldenDocument("Vantle/Catalog/SecretCatalogField-bare", bareField());

    testing::expectGoldenDocument("Vantle/Catalog/SecretCatalogProject", SecretCatalogProject{{fullField(), bareField()}, "billing"});
    testing::expectGoldenDocument("Vantle/Catalog/SecretCatalogProject-empty", SecretCatalogProject{{}, "web"});

    // A project with a field stands beside one without, so an empty list is also covered inside a
    // larger document.
    testing::expectGoldenDocument("Vantle/Catalog/SecretCatalog",
                                  SecretCatalog{{SecretCatalogProject{{fullField()}, "billing"}, SecretCatalogProject{{}, "web"}}, 1});
    testing::expectGoldenDocument("Vantle/Catalog/SecretCatalog-empty", SecretCatalog{{}, 0});
}

}  // namespace
}  // namespace vantle
