// The custody channel's JSON reader: whatever it accepts, written back with the channel's own
// writer, reads again to an equal value, and that writing is a fixed point; a refusal is
// invalidDocument with its sentence. The base64 of the byte strings reads back to the same
// bytes, and any text it accepts re-encodes to a text that reads to the same bytes.

#include "FuzzCheck.h"

#include "VantleCustodyProtocol/CustodyCanonicalJSON.h"
#include "VantleCustodyProtocol/CustodyProtocolError.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace {

using namespace vantle;
using vantle::fuzz::require;
using Value = CustodyCanonicalJSON::Value;

bool equal(const Value& a, const Value& b) {
    if (a.type != b.type || a.boolean != b.boolean || a.integer != b.integer || a.text != b.text) return false;
    if (a.items.size() != b.items.size() || a.members.size() != b.members.size()) return false;
    for (std::size_t i = 0; i < a.items.size(); ++i)
        if (!equal(a.items[i], b.items[i])) return false;
    for (std::size_t i = 0; i < a.members.size(); ++i)
        if (a.members[i].first != b.members[i].first || !equal(a.members[i].second, b.members[i].second)) return false;
    return true;
}

// The writer has no words for true, false and null (no custody document holds them), so they
// are written as the raw literals.
void write(const Value& value, CustodyCanonicalJSON::Writer& writer) {
    switch (value.type) {
    case Value::Type::null: writer.raw(viewOf("null")); return;
    case Value::Type::boolean: writer.raw(viewOf(value.boolean ? "true" : "false")); return;
    case Value::Type::integer: writer.integer(value.integer); return;
    case Value::Type::text: writer.text(value.text); return;
    case Value::Type::array:
        writer.beginArray();
        for (const auto& item : value.items) write(item, writer);
        writer.endArray();
        return;
    case Value::Type::object:
        writer.beginObject();
        for (const auto& [name, member] : value.members) {
            writer.key(name);
            write(member, writer);
        }
        writer.endObject();
        return;
    }
}

Bytes written(const Value& value) {
    return CustodyCanonicalJSON::document([&](CustodyCanonicalJSON::Writer& writer) { write(value, writer); },
                                          std::numeric_limits<std::size_t>::max());
}

std::optional<Value> read(ByteView bytes) {
    try {
        return CustodyCanonicalJSON::parse(bytes);
    } catch (const CustodyProtocolError& error) {
        require(error.kind() == CustodyProtocolError::Case::invalidDocument, "a refused document is invalidDocument");
        require(fuzz::says(error.what(), "The custody protocol document is invalid"), "invalidDocument carries its sentence");
        return std::nullopt;
    }
}

void checkBase64(ByteView input) {
    const std::string encoded = CustodyCanonicalJSON::base64(input);
    require(encoded.size() == CustodyCanonicalJSON::base64Length(input.size()), "base64 has its announced length");
    const auto decoded = CustodyCanonicalJSON::decodeBase64(encoded);
    require(decoded && *decoded == Bytes(input.begin(), input.end()), "base64 reads back to its bytes");

    const std::string text(input.begin(), input.end());
    if (const auto bytes = CustodyCanonicalJSON::decodeBase64(text)) {
        require(text.size() % 4 == 0, "only whole quanta of base64 are read");
        const auto again = CustodyCanonicalJSON::decodeBase64(CustodyCanonicalJSON::base64(*bytes));
        require(again && *again == *bytes, "accepted base64 re-encodes to the same bytes");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    checkBase64(input);
    const auto value = read(input);
    if (!value) return 0;
    const Bytes first = written(*value);
    const auto again = read(first);
    require(again && equal(*again, *value), "a written document reads back to an equal value");
    require(written(*again) == first, "writing a read document is a fixed point");
    return 0;
}
