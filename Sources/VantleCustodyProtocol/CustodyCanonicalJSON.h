#pragma once

// The one byte form of every custody channel document: no whitespace, keys in ascending order
// (each document writes its keys in its fixed order), absent optional fields left out, texts with
// only the quotation mark and the backslash escaped (the slash written plainly), byte strings in
// standard padded base64, integers in plain decimal. A document is accepted from bytes only when
// its re-encoding gives back the very same bytes, so the reader below may be forgiving: whatever
// it accepts beyond the canonical form fails the comparison.
//
// This is deliberately not the strict canonical JSON of the recovery documents: the custody
// channel fixes its own escapes and byte-string form, and both programs of a broker run share it.

#include "VantleDocuments/SecretDocumentWriter.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantle {

namespace CustodyCanonicalJSON {

// Standard base64 (RFC 4648 section 4) with its trailing equals signs.
std::string base64(ByteView bytes);
// The bytes of a padded standard base64 text, or nothing. Decoded bytes are written into a buffer
// of exactly the final size, so no copy of a secret value is left behind by reallocation.
std::optional<Bytes> decodeBase64(std::string_view text);
// The base64 length of `count` bytes.
constexpr std::size_t base64Length(std::size_t count) { return (count + 2) / 3 * 4; }

// Writes one canonical document through a measured writer (VantleDocuments/SecretDocumentWriter.h):
// the document function runs once to measure and once into a buffer of exactly that length. The
// caller writes keys in their canonical order.
class Writer {
public:
    explicit Writer(SecretDocumentSink& sink) : sink_(sink) {}
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view name);
    void text(std::string_view value);
    void bytes(ByteView value);
    void integer(std::int64_t value);
    // Bytes already in canonical form (a nested document, a literal), written in place as a value.
    void raw(ByteView canonical);

private:
    void beforeValue();
    void writeQuoted(std::string_view value);
    SecretDocumentSink& sink_;
    std::vector<bool> first_;
    bool pendingKey_ = false;
};

// Raises oversized.
[[noreturn]] void refuseOversized();

// The canonical bytes `write(Writer&)` gives, in Bytes or, for a document that holds a secret
// value, straight in SecretBytes (so no copy of the value is left in a buffer that is never
// wiped); raises oversized when they are empty or longer than maximumBytes (measured before any
// buffer is made). `write` runs twice and must write the same document both times.
template <class Out, class Write>
Out checkedDocument(Write&& write, std::size_t maximumBytes) {
    const auto writeAll = [&](SecretDocumentSink& sink) {
        Writer writer(sink);
        write(writer);
    };
    try {
        Out out = [&] {
            if constexpr (std::is_same_v<Out, SecretBytes>) {
                return writeSecretDocument(writeAll, maximumBytes);
            } else {
                return writeDocument(writeAll, maximumBytes);
            }
        }();
        if (out.empty()) refuseOversized();
        return out;
    } catch (const SecretDocumentTooLarge&) {
        refuseOversized();
    }
}

template <class Write>
Bytes document(Write&& write, std::size_t maximumBytes) {
    return checkedDocument<Bytes>(std::forward<Write>(write), maximumBytes);
}

template <class Write>
SecretBytes secretDocument(Write&& write, std::size_t maximumBytes) {
    return checkedDocument<SecretBytes>(std::forward<Write>(write), maximumBytes);
}

// What the reader makes of a document.
struct Value {
    enum class Type { null, boolean, integer, text, array, object };
    Type type = Type::null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::string text;  // wiped on destruction: texts may hold base64 of a secret value
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;

    Value() = default;
    Value(Value&&) noexcept = default;
    Value& operator=(Value&&) noexcept = default;
    ~Value();

    // The first member of that name, or nothing.
    const Value* member(std::string_view name) const noexcept;
};

// Parses one JSON value (whitespace around it allowed, UTF-8 checked). Raises invalidDocument.
Value parse(ByteView bytes);

// Field readers of decoding: a missing required member or a wrong type raises invalidDocument.
const Value& requireMember(const Value& object, std::string_view name);
std::string requireText(const Value& object, std::string_view name);
std::int64_t requireInteger(const Value& object, std::string_view name);
Bytes requireBytes(const Value& object, std::string_view name);
std::optional<Bytes> optionalBytes(const Value& object, std::string_view name);
const Value& requireObject(const Value& object, std::string_view name);
const Value& requireArray(const Value& object, std::string_view name);

// Step 1 and 3 of decoding: raises oversized for empty input or input over the maximum.
void requireSize(ByteView bytes, std::size_t maximumBytes);
// Raises invalidDocument unless the re-encoding equals the input byte for byte.
void requireSame(ByteView reencoded, ByteView input);

}  // namespace CustodyCanonicalJSON

}  // namespace vantle
