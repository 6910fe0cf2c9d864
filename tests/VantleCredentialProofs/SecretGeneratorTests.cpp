#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleCredentialProofs/Generation/SecretGenerator.h"

#include <cmath>
#include <deque>
#include <gtest/gtest.h>

using namespace vantle;

namespace {

// Returns scripted draws (repeating the last when the script runs out) and records each request.
class ScriptedSource : public SecretRandomSource {
public:
    explicit ScriptedSource(std::deque<Bytes> draws) : draws_(std::move(draws)) {}
    static ScriptedSource constant(std::uint8_t byte) { return ScriptedSource({Bytes{byte}}, true); }
    Bytes randomBytes(std::size_t count) override {
        requests.push_back(count);
        if (fill_) return Bytes(count, draws_.front()[0]);
        if (draws_.empty()) return {};
        Bytes next = draws_.front();
        draws_.pop_front();
        return next;
    }
    std::vector<std::size_t> requests;

private:
    ScriptedSource(std::deque<Bytes> draws, bool fill) : draws_(std::move(draws)), fill_(fill) {}
    std::deque<Bytes> draws_;
    bool fill_ = false;
};

std::string text(const SecretBytes& value) { return stringOf(value.exposedView()); }

Bytes counting(std::size_t count, int start = 0) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>((start + i) % 256);
    return bytes;
}

std::string refusal(const SecretGenerationPolicy& policy) {
    try {
        policy.validate();
        return "";
    } catch (const CredentialError& e) {
        return e.what();
    }
}

}  // namespace

TEST(SecretGenerator, EveryBuiltInPolicyPinnedByAFixedSource) {
    struct Expected {
        const SecretGenerationPolicy* policy;
        const char* alphabet;
        std::size_t length;
        std::int64_t declaredBits;
    };
    const std::vector<Expected> expected = {
        {&SecretGenerationPolicy::machineCredential(), "base64url", 43, 258},
        {&SecretGenerationPolicy::corbelPersona(), "base64url", 43, 258},
        {&SecretGenerationPolicy::apiToken(), "base64url", 64, 384},
        {&SecretGenerationPolicy::hexKey(), "hex", 64, 256},
        {&SecretGenerationPolicy::legacyConstrained(), "alphanumeric", 32, 190},
    };
    ASSERT_EQ(SecretGenerationPolicy::catalog().size(), expected.size());
    for (std::size_t p = 0; p < expected.size(); ++p) {
        const auto& policy = *expected[p].policy;
        EXPECT_EQ(SecretGenerationPolicy::catalog()[p], policy);
        EXPECT_EQ(rawValue(policy.alphabet), expected[p].alphabet);
        EXPECT_EQ(policy.declaredEntropyBits(), expected[p].declaredBits) << policy.name;
        EXPECT_NO_THROW(policy.validate()) << policy.name;
        // Bytes 0, 1, 2, ... map onto the alphabet in index order.
        ScriptedSource source({counting(2 * expected[p].length)});
        const std::string value = text(SecretGenerator::generate(policy, source));
        const std::string_view alphabet = symbols(policy.alphabet);
        ASSERT_EQ(value.size(), expected[p].length) << policy.name;
        for (std::size_t i = 0; i < value.size(); ++i) EXPECT_EQ(value[i], alphabet[i % alphabet.size()]) << policy.name;
        EXPECT_EQ(source.requests, std::vector<std::size_t>{2 * expected[p].length}) << policy.name;
    }
    EXPECT_EQ(SecretGenerationPolicy::defaultPolicy(), SecretGenerationPolicy::machineCredential());
}

TEST(SecretGenerator, SymbolMappingAndRejection) {
    const auto single = [](const SecretGenerationPolicy& policy, std::uint8_t byte) {
        ScriptedSource source({Bytes(static_cast<std::size_t>(policy.length), byte)});
        return text(SecretGenerator::generate(policy, source))[0];
    };
    EXPECT_EQ(single(SecretGenerationPolicy::machineCredential(), 255), '_');
    EXPECT_EQ(single(SecretGenerationPolicy::hexKey(), 255), 'f');
    EXPECT_EQ(single(SecretGenerationPolicy::legacyConstrained(), 247), '9');
    EXPECT_EQ(acceptanceLimit(SecretAlphabet::alphanumeric), 248);

    // Bytes 248 to 255 are never used under the alphanumeric alphabet.
    Bytes mixed;
    for (int i = 0; i < 32; ++i) {
        mixed.push_back(static_cast<std::uint8_t>(248 + i % 8));
        mixed.push_back(static_cast<std::uint8_t>(62 + i));  // symbol i
    }
    ScriptedSource source({mixed});
    const std::string value = text(SecretGenerator::generate(SecretGenerationPolicy::legacyConstrained(), source));
    EXPECT_EQ(value, std::string(symbols(SecretAlphabet::alphanumeric).substr(0, 32)));

    // A short draw asks next for twice the missing symbols; extra accepted bytes are discarded.
    ScriptedSource shortDraw({counting(40), counting(100)});
    EXPECT_EQ(text(SecretGenerator::generate(SecretGenerationPolicy::machineCredential(), shortDraw)).size(), 43u);
    EXPECT_EQ(shortDraw.requests, (std::vector<std::size_t>{86, 6}));
}

TEST(SecretGenerator, FailuresOfTheSource) {
    const auto message = [](const SecretGenerationPolicy& policy, SecretRandomSource& source) {
        try {
            (void)SecretGenerator::generate(policy, source);
        } catch (const CredentialError& e) {
            EXPECT_EQ(e.kind(), CredentialError::Case::io);
            return std::string(e.what());
        }
        return std::string();
    };
    auto rejected = ScriptedSource::constant(250);
    EXPECT_EQ(message(SecretGenerationPolicy::legacyConstrained(), rejected), "The random source did not yield enough uniform symbols");
    EXPECT_EQ(rejected.requests.size(), 64u);
    ScriptedSource empty({});
    EXPECT_EQ(message(SecretGenerationPolicy::hexKey(), empty), "The random source did not yield enough uniform symbols");
    EXPECT_EQ(empty.requests.size(), 64u);

    SecretGenerationPolicy weak("weak", SecretAlphabet::base64url, 21, std::nullopt, std::nullopt, "Too short");
    ScriptedSource untouched({counting(64)});
    EXPECT_THROW((void)SecretGenerator::generate(weak, untouched), CredentialError);
    EXPECT_TRUE(untouched.requests.empty()) << "an invalid policy draws nothing";
}

TEST(SecretGenerator, PolicyValidationSentences) {
    using P = SecretGenerationPolicy;
    const std::vector<std::pair<P, std::string>> cases = {
        {P("-x", SecretAlphabet::hex, 32, {}, {}, "n"), "A generation policy name is an identifier"},
        {P("p", SecretAlphabet::hex, 513, {}, {}, "n"), "The p policy length must be between 1 and 512 symbols"},
        {P("p", SecretAlphabet::base64url, 21, {}, {}, "n"),
         "The p policy yields 126 bits, below the 128-bit floor for a generated credential"},
        {P("p", SecretAlphabet::base64url, 22, {}, {}, "n"), ""},
        {P("p", SecretAlphabet::hex, 32, {}, {}, "n"), ""},
        {P("p", SecretAlphabet::hex, 32, {}, 0, "n"), "The p policy byte ceiling must be positive"},
        {P("p", SecretAlphabet::hex, 32, 0, 31, "n"),
         "The p policy would generate 32 bytes into a consumer that accepts 31; the excess would be truncated without an "
         "error"},
        {P("p", SecretAlphabet::hex, 32, 0, {}, "n"), "The p policy generates 32 bytes, below the 0 its consumer requires"},
        {P("p", SecretAlphabet::hex, 32, 33, {}, "n"), "The p policy generates 32 bytes, below the 33 its consumer requires"},
        {P("p", SecretAlphabet::hex, 32, {}, {}, "note "), "The p policy note is invalid display text"},
    };
    for (const auto& [policy, expected] : cases) EXPECT_EQ(refusal(policy), expected);
}

TEST(SecretGenerator, ValueCheckCountsCharactersNotBytes) {
    const auto refusalOf = [](const std::string& value, const SecretGenerationPolicy& policy) {
        try {
            SecretGenerator::assertMeetsPolicy(viewOf(value), policy);
            return std::string();
        } catch (const CredentialError& e) {
            EXPECT_EQ(e.kind(), CredentialError::Case::io);
            return std::string(e.what());
        }
    };
    const auto& hex = SecretGenerationPolicy::hexKey();  // 64 symbols
    const std::string length = "The generated value did not reach its declared length";
    const std::string alphabet = "The generated value left its declared alphabet";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(64, 'a'), ""},
        {std::string(63, 'a'), length},
        {std::string(63, 'a') + "\u00e9", alphabet},   // 64 characters in 65 bytes
        {std::string(63, 'a') + "e\u0301", alphabet},  // a combining accent joins its letter
        {std::string(62, 'a') + "\u00e9", length},     // 64 bytes, 63 characters
        {std::string(63, 'a') + "G", alphabet},
        {std::string(63, 'a') + "\xff", alphabet},  // an ill-formed byte is one character
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(refusalOf(value, hex), expected) << value;
}

TEST(SecretGenerator, LookupAndDeclaredGenerators) {
    EXPECT_EQ(SecretGenerationPolicy::named("base64url-48").name, "base64url-48");
    EXPECT_EQ(SecretGenerationPolicy::named("base64url-48").declaredEntropyBits(), 384);
    EXPECT_EQ(SecretGenerationPolicy::named("base64url-32").name, "machine-credential");
    try {
        (void)SecretGenerationPolicy::named("Hex-key");
        ADD_FAILURE();
    } catch (const CredentialError& e) {
        EXPECT_STREQ(e.what(),
                     "Unknown generation policy 'Hex-key'. Declared policies: machine-credential, "
                     "corbel-persona, api-token, hex-key, legacy-constrained");
    }
    EXPECT_TRUE(SecretGenerationPolicy::machineCredential().satisfies("base64url-32"));
    EXPECT_TRUE(SecretGenerationPolicy::apiToken().satisfies("base64url-48"));
    EXPECT_FALSE(SecretGenerationPolicy::hexKey().satisfies("base64url-32"));
    EXPECT_FALSE(SecretGenerationPolicy::hexKey().satisfies("hex-64"));

    SystemSecretRandomSource system;
    EXPECT_THROW((void)system.randomBytes(0), CredentialError);
    EXPECT_THROW((void)system.randomBytes(4097), CredentialError);
    EXPECT_EQ(system.randomBytes(1).size(), 1u);
    EXPECT_EQ(system.randomBytes(4096).size(), 4096u);
}

// Symbol frequencies over a large draw from the system source. The threshold is the chi-square
// quantile at 1 - 1e-6 (Wilson-Hilferty), so a sound generator fails by chance less than once in
// a million runs; a generator that maps bytes modulo the alphabet size without rejection
// favours 8 of the 62 alphanumeric symbols by a quarter and fails by a wide margin.
TEST(SecretGenerator, SystemSourceIsUniform) {
    SystemSecretRandomSource system;
    for (SecretAlphabet alphabet : allSecretAlphabets) {
        const std::string_view alphabetSymbols = symbols(alphabet);
        const std::size_t n = alphabetSymbols.size();
        const SecretGenerationPolicy policy("uniformity", alphabet, 512, std::nullopt, std::nullopt, "Uniformity check");
        std::vector<double> counts(n, 0.0);
        std::size_t total = 0;
        for (int run = 0; run < 400; ++run) {
            const SecretBytes value = SecretGenerator::generate(policy, system);
            for (std::uint8_t b : value.exposedView()) counts[alphabetSymbols.find(static_cast<char>(b))] += 1;
            total += value.size();
        }
        const double expected = static_cast<double>(total) / static_cast<double>(n);
        double chiSquare = 0;
        for (double c : counts) chiSquare += (c - expected) * (c - expected) / expected;
        const double df = static_cast<double>(n - 1);
        const double z = 4.753424;  // one-sided standard normal quantile at 1 - 1e-6
        const double threshold = df * std::pow(1 - 2 / (9 * df) + z * std::sqrt(2 / (9 * df)), 3);
        EXPECT_LT(chiSquare, threshold) << rawValue(alphabet);
    }
}
