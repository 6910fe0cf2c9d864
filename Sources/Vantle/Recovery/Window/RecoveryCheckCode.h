#pragma once

// The check codes two people read aloud to compare what each device holds: "XXXX-XXXX", the first
// 8 hexadecimal digits, upper-cased, of the SHA-256 of a labelled text. The Recovery window, the
// phrase lanes and the recipient rosters show the same codes, so they are made here alone.

#include <optional>
#include <string>
#include <string_view>

namespace vantle::RecoveryCheckCode {

// The code of a labelled text (its label, "|" and what it names).
std::string ofLabelledText(std::string_view labelledText);

// The custody check of a root key id: the code of "vantle.custody-check.v1|" + the id; nothing for
// a text that is not a root key id ("sha256:" and 64 lower-case hexadecimal digits).
std::optional<std::string> code(std::string_view rootKeyId);

}  // namespace vantle::RecoveryCheckCode
