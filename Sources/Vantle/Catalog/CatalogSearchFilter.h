#pragma once

// Narrows a project's field list as the person types in the search field.

#include "Vantle/Catalog/SecretCatalogField.h"

#include <string_view>
#include <vector>

namespace vantle::CatalogSearchFilter {

// The fields to show for `query` in the project named `project`: all of them when the query is
// empty or only white space, or when the project's name contains the query; otherwise those
// whose key contains it, in their order. The query is trimmed; "contains" ignores case and
// diacritical marks and uses no locale. Only the key is searched, never the id.
std::vector<SecretCatalogField> fields(const std::vector<SecretCatalogField>& fields, std::string_view project, std::string_view query);

}  // namespace vantle::CatalogSearchFilter
