// The strict DER to JOSE conversion: a table of encodings at the edges of the rules (leading zero
// bytes, short, negative, zero and out-of-range integers, lengths, trailing bytes), and a high-s
// signature, which openssl verifies and the conversion passes unchanged.

#include "VantleInfrastructureProtocol/ECDSAJOSESignature.h"
#include "VantleInfrastructureProtocol/InfrastructureControlError.h"

#include "InfrastructureFixtures.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

namespace vantle {
namespace {

using Order = std::array<std::uint8_t, 32>;

// Wraps the content in the INTEGER tag and a length without checking or repairing it, which is
// what lets the table build negative, empty and zero-padded integers. The single length byte is
// right for content of up to 127 bytes; the longest here is 34.
Bytes integer(const Bytes& content) {
    Bytes der{0x02, static_cast<std::uint8_t>(content.size())};
    der.insert(der.end(), content.begin(), content.end());
    return der;
}

// The body must stay under 128 bytes for this one-byte length to be valid DER. Two integers with
// 34 and 32 bytes of content make 36 + 34 = 70.
Bytes sequence(const Bytes& body) {
    Bytes der{0x30, static_cast<std::uint8_t>(body.size())};
    der.insert(der.end(), body.begin(), body.end());
    return der;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Takes r and s as ready INTEGER contents and not as numbers, so the caller decides on the sign
// byte: minimal() gives the right one, raw bytes can give a wrong one.
Bytes signatureOf(const Bytes& r, const Bytes& s) { return sequence(concat(integer(r), integer(s))); }

// Adds a small delta to the group order from the least significant byte upwards and returns 32
// big-endian bytes. The order ends in 0x51, so orderPlus(-1) ends in 0x50 and orderPlus(1) in
// 0x52, and the loop stops after one byte because nothing is carried.
Bytes orderPlus(int delta) {
    const Order& n = ECDSAJOSESignature::p256Order();
    Bytes value(n.begin(), n.end());
    int carry = delta;
    for (std::size_t i = value.size(); i-- > 0 && carry != 0;) {
        const int sum = value[i] + carry;
        // The remainder of a negative number is negative or zero in C++, so 256 is added before
        // the second remainder: a sum of -1 is stored as 255 and leaves a borrow of -1 for the
        // next byte.
        value[i] = static_cast<std::uint8_t>((sum % 256 + 256) % 256);
        carry = sum < 0 ? -1 : sum / 256;
    }
    return value;
}

// The minimal DER content of a 32-byte big-endian unsigned value.
Bytes minimal(const Bytes& value) {
    // The value must have at least one byte, since content[0] is read below. The loop keeps the
    // last byte, so zero stays a single 00.
    Bytes content = value;
    while (content.size() > 1 && content[0] == 0) content.erase(content.begin());
    // DER integers are signed, so a set top bit would read as negative. The order starts with
    // 0xff, and its minimal content is therefore 33 bytes starting 00 ff.
    if (content[0] & 0x80) content.insert(content.begin(), 0x00);
    return content;
}

// The value may have at most 32 bytes: the subtraction is unsigned and would wrap round for a
// longer one. A one-byte s gets 31 zeros in front.
Bytes padded(const Bytes& value) {
    Bytes out(32 - value.size(), 0x00);
    return concat(out, value);
}

Bytes fill(std::size_t count, std::uint8_t byte) { return Bytes(count, byte); }

// Gives the converted bytes, or nothing on a refusal. The kind and the sentence are checked here,
// so refused rows are held to the same error whichever rule they break, and the table needs no
// text for it.
std::optional<Bytes> converted(const Bytes& der) {
    try {
        return ECDSAJOSESignature::p1363FromDER(der);
    } catch (const InfrastructureControlError& error) {
        EXPECT_EQ(error.kind(), InfrastructureControlError::Case::invalid);
        EXPECT_EQ(error.message(), "ECDSA signature is not a strict P-256 DER signature");
        return std::nullopt;
    }
}

TEST(ECDSAJOSESignature, ConvertsOnlyStrictDERSignaturesOfP256Scalars) {
    const Bytes high = concat(Bytes{0x80}, fill(31, 0x01));   // top bit set: needs its zero byte
    const Bytes plain = concat(Bytes{0x12}, fill(31, 0x34));  // 32 bytes, top bit clear
    const Bytes short31 = concat(Bytes{0x7f}, fill(30, 0x55));
    const Bytes good = signatureOf(concat(Bytes{0x00}, high), plain);
    // 2 + (2 + 33) + (2 + 32) = 71 bytes, so the sequence length byte is 69, or 0x45. The rows
    // that rewrite the header rely on this: 0x44 is one short, 0x46 is one long, and the body
    // starts at good.begin() + 2.
    ASSERT_EQ(good.size(), 71u);

    struct Case {
        const char* situation;
        Bytes der;
        std::optional<Bytes> expected;  // nothing: refused
    };
    // Some rows isolate one rule. The superfluous zero before 0x7f makes an integer of 33 bytes, a
    // length that passes in good, where the next byte has its top bit set. The order minus one
    // passes and the order itself does not, which puts the upper limit exactly there.
    const Case cases[] = {
        {"r with the zero byte its top bit needs", good, concat(high, plain)},
        {"s with the zero byte its top bit needs", signatureOf(plain, concat(Bytes{0x00}, high)), concat(plain, high)},
        {"r of 31 bytes, padded", signatureOf(short31, plain), concat(padded(short31), plain)},
        {"s of one byte", signatureOf(plain, Bytes{0x01}), concat(plain, padded(Bytes{0x01}))},
        {"r of n - 1", signatureOf(minimal(orderPlus(-1)), plain), concat(orderPlus(-1), plain)},
        {"s of n - 1, above n / 2 and kept", signatureOf(plain, minimal(orderPlus(-1))), concat(plain, orderPlus(-1))},
        {"a superfluous leading zero", signatureOf(concat(Bytes{0x00, 0x7f}, fill(31, 0x01)), plain), std::nullopt},
        {"a superfluous zero before a one-byte s", signatureOf(plain, Bytes{0x00, 0x01}), std::nullopt},
        {"a negative r", signatureOf(high, plain), std::nullopt},
        {"a negative s", signatureOf(plain, Bytes{0xff}), std::nullopt},
        {"r of zero", signatureOf(Bytes{0x00}, plain), std::nullopt},
        {"s of zero", signatureOf(plain, Bytes{0x00}), std::nullopt},
        {"r of n", signatureOf(minimal(orderPlus(0)), plain), std::nullopt},
        {"r of n + 1", signatureOf(minimal(orderPlus(1)), plain), std::nullopt},
        {"s of n", signatureOf(plain, minimal(orderPlus(0))), std::nullopt},
        {"an integer of 33 bytes without a leading zero", signatureOf(concat(Bytes{0x01}, plain), plain), std::nullopt},
        {"an integer of 34 bytes", signatureOf(concat(Bytes{0x00, 0x00}, high), plain), std::nullopt},
        {"an empty integer", signatureOf(Bytes{}, plain), std::nullopt},
        {"a tag other than INTEGER", sequence(concat(Bytes{0x03, 0x20}, concat(plain, integer(plain)))), std::nullopt},
        {"one trailing byte", concat(good, Bytes{0x00}), std::nullopt},
        {"trailing garbage inside the sequence", sequence(concat(concat(integer(plain), integer(plain)), Bytes{0x05, 0x00})), std::nullopt},
        {"a sequence length one short", concat(Bytes{0x30, 0x44}, Bytes(good.begin() + 2, good.end())), std::nullopt},
        {"a sequence length one long", concat(Bytes{0x30, 0x46}, Bytes(good.begin() + 2, good.end())), std::nullopt},
        {"a long-form length below 128", concat(Bytes{0x30, 0x81, 0x45}, Bytes(good.begin() + 2, good.end())), std::nullopt},
        {"a padded long-form length", concat(Bytes{0x30, 0x82, 0x00, 0x45}, Bytes(good.begin() + 2, good.end())), std::nullopt},
        {"a length of three bytes", concat(Bytes{0x30, 0x83, 0x00, 0x00, 0x45}, Bytes(good.begin() + 2, good.end())), std::nullopt},
        {"an integer length running past the end", Bytes{0x30, 0x04, 0x02, 0x10, 0x01, 0x02}, std::nullopt},
        {"no s", sequence(integer(plain)), std::nullopt},
        {"no bytes", Bytes{}, std::nullopt},
        {"not a sequence", concat(Bytes{0x31}, Bytes(good.begin() + 1, good.end())), std::nullopt},
        {"the raw 64-byte form", concat(high, plain), std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<Bytes> result = converted(c.der);
        EXPECT_EQ(result, c.expected) << c.situation;
        // An accepted result has fixed width, 32 + 32 bytes, even when s was a single byte in the
        // DER.
        if (result) {
            EXPECT_EQ(result->size(), 64u) << c.situation;
        }
    }
}

TEST(ECDSAJOSESignature, AHighSSignatureVerifiesWithOpenSSLAndPassesUnchanged) {
    const P256SigningKey key = testing::exampleKey();
    const std::string message = "a message";
    // The raw signature is r followed by s, 32 bytes each, hence the splits at 32.
    const Bytes raw = key.sign(viewOf(message));
    // n - s signs the same message: the other of the pair, of which one is above n / 2.
    const Bytes s(raw.begin() + 32, raw.end());
    const Order& n = ECDSAJOSESignature::p256Order();
    Bytes flipped(32);
    int borrow = 0;
    for (std::size_t i = 32; i-- > 0;) {
        // Subtraction from the last byte upwards. With n[i] = 0x51 and s[i] = 0x60 the difference
        // is 81 - 96 = -15, stored as 241 with a borrow of 1 for the next byte. As s is below n,
        // no borrow is left at the end.
        int difference = n[i] - s[i] - borrow;
        borrow = difference < 0 ? 1 : 0;
        flipped[i] = static_cast<std::uint8_t>(difference + (borrow ? 256 : 0));
    }
    // Half the order, rounded down, by long division from the most significant byte: 255 gives 127
    // remainder 1, and that remainder counts as 256 in the next byte. The order is odd, so a whole
    // number above this is above the exact half too.
    const Bytes half = [&] {
        Bytes out(32);
        int carry = 0;
        for (std::size_t i = 0; i < 32; ++i) {
            const int value = carry * 256 + n[i];
            out[i] = static_cast<std::uint8_t>(value / 2);
            carry = value % 2;
        }
        return out;
    }();
    // For big-endian arrays of equal length, lexicographic order is numeric order. Whichever half
    // the signer's s falls in, the larger of the pair is taken.
    const Bytes highS = std::lexicographical_compare(half.begin(), half.end(), s.begin(), s.end()) ? s : flipped;
    ASSERT_TRUE(std::lexicographical_compare(half.begin(), half.end(), highS.begin(), highS.end())) << "s is above n / 2";
    const Bytes r(raw.begin(), raw.begin() + 32);
    const Bytes der = signatureOf(minimal(r), minimal(highS));

    testing::TemporaryFolder folder("vt-infra-highs");
    auto write = [&](const char* name, const Bytes& bytes) {
        // The stream is a temporary that closes at the end of this statement, so the bytes are
        // written out before the path is returned and openssl opens the file.
        std::ofstream(folder.path() / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return (folder.path() / name).string();
    };
    // The write calls are arguments of runTool, so the three files exist before the tool starts.
    // openssl hashes the message itself, which is why the plain message is written and not its
    // digest.
    const auto verified = testing::runTool(
        "/usr/bin/openssl",
        {"dgst", "-sha256", "-verify", write("key.der", testing::subjectPublicKeyInfo(key.publicKey().x963Representation())), "-keyform",
         "DER", "-signature", write("signature.der", der), write("message.bin", Bytes(message.begin(), message.end()))});
    EXPECT_TRUE(testing::succeeded(verified)) << testing::textOf(verified.standardOutput) << testing::textOf(verified.standardError);

    // This name hides the helper converted() above. The conversion is called directly, so a
    // refusal throws out of the test and fails it.
    const Bytes converted = ECDSAJOSESignature::p1363FromDER(der);
    // This equality is what shows that s is kept: a conversion that replaced s by n - s would
    // still verify in the next line.
    EXPECT_EQ(converted, concat(r, highS));
    EXPECT_TRUE(key.publicKey().isValidRawSignature(converted, viewOf(message)));
}

}  // namespace
}  // namespace vantle
