#pragma once

// The Recovery Phrase lanes of the app. Each takes the lane arguments (its flag first), writes one
// document and gives its exit status: 0 done, 1 failed, 2 a phrase mismatch (`--phrase-receipt`),
// 64 a usage error or a refusal. Roots and words never reach a document, an argument or a file
// other than the phrase root store.

#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// A new root made in the recovery helper, where the person sees and confirms its words; this
// process only stores the root the helper hands back and prints its value-free receipt.
namespace PhraseCreateLane {
inline constexpr std::string_view flag = "--phrase-create";
int run(const std::vector<std::string>& arguments);
}  // namespace PhraseCreateLane

namespace PhraseStatusLane {
inline constexpr std::string_view flag = "--phrase-status";
int run(const std::vector<std::string>& arguments);
}  // namespace PhraseStatusLane

namespace PhraseReceiptLane {
inline constexpr std::string_view flag = "--phrase-receipt";
int run(const std::vector<std::string>& arguments);
}  // namespace PhraseReceiptLane

// The words typed twice at the controlling terminal with echo off; never from a pipe or an
// argument, refused without a terminal.
namespace PhraseReceiveLane {
inline constexpr std::string_view flag = "--phrase-receive";
int run(const std::vector<std::string>& arguments);
}  // namespace PhraseReceiveLane

// The key on a pipe as base64 (never to a terminal), or its value-free receipt; errors on
// standard error.
namespace PurposeKeyLane {
inline constexpr std::string_view flag = "--derive";
int run(const std::vector<std::string>& arguments);
}  // namespace PurposeKeyLane

namespace PhraseRecipientLane {
inline constexpr std::string_view flag = "--phrase-recipients";
int run(const std::vector<std::string>& arguments);
}  // namespace PhraseRecipientLane

}  // namespace vantle
