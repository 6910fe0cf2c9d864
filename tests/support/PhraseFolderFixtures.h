#pragma once

// What the encrypted-folder tests of both envelope versions share: the fixed refusal
// sentences, checks of a refusal's case and sentence, and a text edit of encoded bytes.

#include "VantleRecoveryProtocol/PhraseFolderEnvelope.h"
#include "VantleRecoveryProtocol/RecoveryContractError.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

namespace vantle::PhraseFolderFixture {

inline constexpr const char* invalidDocument = "The encrypted-folder document is invalid";
inline constexpr const char* invalidRoot = "A phrase root must contain exactly 32 bytes";
inline constexpr const char* wrongDomain = "The encrypted folder belongs to a different recovery domain";
inline constexpr const char* authenticationFailed = "The encrypted folder failed authentication";
inline constexpr const char* notARecipient = "This Recovery Phrase is not one of this encrypted folder's recipients";
inline constexpr const char* wrongDataKey = "The data key does not open this encrypted folder";
inline constexpr const char* notCanonical = "The strict JSON document is not in canonical form";

inline void expectFolderError(const std::function<void()>& call, PhraseFolderContractError::Case expected, const char* sentence) {
    try {
        call();
        ADD_FAILURE() << "expected the refusal \"" << sentence << "\"";
    } catch (const PhraseFolderContractError& error) {
        EXPECT_EQ(error.kind(), expected);
        EXPECT_STREQ(error.what(), sentence);
    }
}

inline void expectNotCanonical(const std::function<void()>& call) {
    try {
        call();
        ADD_FAILURE() << "expected the canonical-form refusal";
    } catch (const RecoveryContractError& error) {
        EXPECT_EQ(error.message(), notCanonical);
    }
}

// The bytes with the first occurrence of `from` replaced by `to` (a test failure when absent).
inline Bytes replaced(const Bytes& bytes, std::string_view from, std::string_view to) {
    std::string text = stringOf(bytes);
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return bytesOf(text);
}

}  // namespace vantle::PhraseFolderFixture
