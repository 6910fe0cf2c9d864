#pragma once

// Small text rules shared by the project-key operations: cutting a description to its first
// characters (user-perceived characters, not bytes), trimming white space, and the sentence of a
// project not authorized for project keys.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantle::ProjectKeyText {

// The first `maximum` extended grapheme clusters of the text; ill-formed UTF-8 is cut by bytes.
std::string prefix(std::string_view text, std::size_t maximum);
// The text without leading and trailing Unicode white space (line breaks included). Ill-formed
// UTF-8 is trimmed of ASCII white space only.
std::string_view trimmed(std::string_view text);
// Exact text under Unicode canonical equivalence.
bool sameText(std::string_view a, std::string_view b);
// "The <project> project is not authorized for project keys; run `vantle keys authorize
// <project>` first": the refusal of every project-key operation on such a project. After a
// `lead` (a plan row's "Row <id>: ") the sentence goes on in lower case: "Row r1: the <project>
// project …".
std::string unauthorizedProject(std::string_view project, std::string_view lead = {});

}  // namespace vantle::ProjectKeyText
