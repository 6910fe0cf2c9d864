#pragma once

// The two texts that teach where production fields come from: the service manifests of the
// production tool, never this app. The refusal of a request that names a field the live schema
// does not declare (for a typed or a generated value alike) and the note under the secrets panel's
// list word the rule the same way everywhere.

#include <string>
#include <string_view>

namespace vantle::SecretFieldRemediation {

// "Field <field> is not declared for <project>. …": where to declare the field, how to confirm it
// and to re-run the request. The names are inserted as given, without quotes; never fails.
std::string undeclaredField(std::string_view field, std::string_view project);

// The fixed note under the panel's list of declared fields: there is no Add on purpose.
inline constexpr std::string_view panelDeclarationNote =
    "Fields are declared in source, in the Tollhouse service manifests \u2014 there is no Add here on purpose. Declare the "
    "field in tollhouse/services/<service>/service.toml and it appears in this list.";

}  // namespace vantle::SecretFieldRemediation
