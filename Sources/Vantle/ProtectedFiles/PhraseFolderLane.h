#pragma once

// The Protected Files lanes: a folder encrypted to a phrase root, or an archive decrypted back to
// a folder, through the same operation as the Protected Files window. Exit status as the phrase
// lanes give it (Vantle/Recovery/Phrase/PhraseLanes.h).

#include <string>
#include <string_view>
#include <vector>

namespace vantle {

namespace PhraseFolderLane {
inline constexpr std::string_view encryptFlag = "--phrase-encrypt";
inline constexpr std::string_view decryptFlag = "--phrase-decrypt";
int run(const std::vector<std::string>& arguments);
}  // namespace PhraseFolderLane

}  // namespace vantle
