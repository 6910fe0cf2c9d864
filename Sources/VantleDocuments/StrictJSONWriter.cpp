/*
 * Turns a JSON value tree into its canonical bytes in two recursive passes over the same tree. The
 * measuring pass adds up the length and is the only one that refuses ill-formed text. The writing
 * pass then fills a buffer of that length through a sink that has no bounds check. The two passes
 * must therefore agree byte for byte: a change to punctuation, escapes or number format in one
 * needs the same change in the other, and the value must not change between them.
 */
#include "VantleDocuments/StrictJSONWriter.h"

#include <cstring>

#include "VantleDocuments/StrictJSONError.h"
#include "VantleDocuments/StrictJSONScan.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Text/Unicode.h"

namespace vantle {

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void refuseWrite(StrictJSONError::Case fault) { throw StrictJSONError(fault); }

// Writes into a buffer already sized for the whole encoding, so no append checks for room.
class CanonicalBufferSink {
public:
    explicit CanonicalBufferSink(std::uint8_t* out) : out_(out) {}
    void append(const char* data, std::size_t size) noexcept {
        // Nothing here checks the remaining room; the length from measure is what keeps this copy
        // inside the buffer.
        std::memcpy(out_, data, size);
        out_ += size;
    }
    void append(char c) noexcept { *out_++ = static_cast<std::uint8_t>(c); }
    // Constant, since this sink has no way to refuse a piece; write asks after each member or
    // element so that a sink that can fail ends the walk early.
    bool failed() const noexcept { return false; }
    std::uint8_t* position() const noexcept { return out_; }

private:
    std::uint8_t* out_;
};

}  // namespace

using strict_json_detail::findSpecial;
using strict_json_detail::formatInteger;
using strict_json_detail::quotedSize;
using Unicode::isASCII;

std::size_t StrictJSONWriter::measure(const StrictJSONValue& value) {
    switch (value.kind_) {
    case StrictJSONValue::Kind::object: {
        const auto& object = *static_cast<const StrictJSONObject*>(value.ref_.container);
        // Two braces, one colon per member and a comma between members: n colons and n - 1 commas
        // make 2n - 1. For {"a":1,"b":2} that is 2 + 3, plus 3 + 1 for each member, 13 in total.
        // The empty object is handled apart because 0 * 2 - 1 would wrap around.
        std::size_t size = 2 + (object.size() == 0 ? 0 : object.size() * 2 - 1);
        for (const auto& [key, member] : object) size += measureText(key) + measure(member);
        return size;
    }
    case StrictJSONValue::Kind::array: {
        const auto& array = *static_cast<const StrictJSONArray*>(value.ref_.container);
        std::size_t size = 2 + (array.size() == 0 ? 0 : array.size() - 1);
        for (const auto& element : array) size += measure(element);
        return size;
    }
    case StrictJSONValue::Kind::string: return measureText(value.text_);
    case StrictJSONValue::Kind::integer: {
        // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so 24 are enough.
        // formatInteger fills the array backwards from its end and returns the first character, so
        // the distance to the end is the length.
        char digits[24];
        return static_cast<std::size_t>(digits + sizeof digits - formatInteger(value.integer_, digits + sizeof digits));
    }
    case StrictJSONValue::Kind::boolean: return value.boolean_ ? 4 : 5;
    case StrictJSONValue::Kind::null: return 4;
    }
    return 0;
}

template <class Sink>
void StrictJSONWriter::write(const StrictJSONValue& value, Sink& sink) {
    switch (value.kind_) {
    case StrictJSONValue::Kind::object: {
        sink.append('{');
        bool first = true;
        // Members are kept in ascending key order, which is the canonical order.
        for (const auto& [key, member] : *static_cast<const StrictJSONObject*>(value.ref_.container)) {
            if (!first) sink.append(',');
            first = false;
            quote(key.view(), sink);
            sink.append(':');
            write(member, sink);
            if (sink.failed()) return;
        }
        sink.append('}');
        return;
    }
    case StrictJSONValue::Kind::array: {
        sink.append('[');
        bool first = true;
        for (const auto& element : *static_cast<const StrictJSONArray*>(value.ref_.container)) {
            if (!first) sink.append(',');
            first = false;
            write(element, sink);
            if (sink.failed()) return;
        }
        sink.append(']');
        return;
    }
    case StrictJSONValue::Kind::string: quote(value.text_.view(), sink); return;
    case StrictJSONValue::Kind::integer: {
        char digits[24];
        char* end = digits + sizeof digits;
        char* start = formatInteger(value.integer_, end);
        sink.append(start, static_cast<std::size_t>(end - start));
        return;
    }
    case StrictJSONValue::Kind::boolean:
        if (value.boolean_) {
            sink.append("true", 4);
        } else {
            sink.append("false", 5);
        }
        return;
    case StrictJSONValue::Kind::null: sink.append("null", 4); return;
    }
}

std::size_t StrictJSONWriter::measureText(const StrictJSONText& text) {
    const std::string_view bytes = text.view();
    // Cheapest test first: text marked as checked skips the scan, pure ASCII is valid UTF-8
    // already, and only the rest is fully validated. The result is not stored, so unmarked text is
    // tested again on each call.
    if (!text.checked_ && !isASCII(bytes) && !Unicode::isValidUTF8(bytes)) refuseWrite(StrictJSONError::Case::invalidUTF8);
    return quotedSize(bytes);
}

template <class Sink>
void StrictJSONWriter::quote(std::string_view text, Sink& sink) {
    // The set must stay the canonical one, because quotedSize has already fixed how many bytes
    // this text may take.
    quote(text, JSONEscapeSet::canonical, [&sink](std::string_view piece) { sink.append(piece.data(), piece.size()); });
}

std::size_t StrictJSONWriter::plainRun(std::string_view text, std::size_t from, JSONEscapeSet set) noexcept {
    const auto* const base = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto* const start = base + from;
    const auto* const end = base + text.size();
    bool ignored = false;
    const std::uint8_t* stop = findSpecial(start, end, ignored);
    // The bridge set also escapes the solidus, which the scan passes over.
    if (set == JSONEscapeSet::bridge) {
        // Searching only up to the scan's stop keeps whichever special byte comes first. For a/b"
        // from 0 the scan stops at 3 and the slash moves that to 1; the canonical set would keep
        // 3.
        if (const void* slash = std::memchr(start, '/', static_cast<std::size_t>(stop - start))) {
            stop = static_cast<const std::uint8_t*>(slash);
        }
    }
    // The offset counts from the start of the text, not from `from`, and equals text.size() when
    // nothing needs an escape, which is how quote knows to finish.
    return static_cast<std::size_t>(stop - base);
}

std::string_view StrictJSONWriter::escape(unsigned char byte, JSONEscapeSet set, char (&buffer)[6]) noexcept {
    const bool namesControls = set == JSONEscapeSet::canonical || set == JSONEscapeSet::bridge;
    const bool namesLineBreaks = namesControls || set == JSONEscapeSet::lineBreaks;
    switch (byte) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    // Needs no test of the set, since plainRun stops at a solidus only for the bridge set.
    case '/': return "\\/";
    case '\b':
        if (namesControls) return "\\b";
        break;
    case '\f':
        if (namesControls) return "\\f";
        break;
    case '\t':
        if (namesLineBreaks) return "\\t";
        break;
    case '\n':
        if (namesLineBreaks) return "\\n";
        break;
    case '\r':
        if (namesLineBreaks) return "\\r";
        break;
    default: break;
    }
    buffer[0] = '\\';
    buffer[1] = 'u';
    buffer[2] = '0';
    buffer[3] = '0';
    buffer[4] = Hex::digit(byte >> 4);
    buffer[5] = Hex::digit(byte & 0x0F);
    return std::string_view(buffer, 6);
}

void StrictJSONWriter::writeInto(const StrictJSONValue& value, std::uint8_t* out) {
    CanonicalBufferSink sink(out);
    write(value, sink);
}

Bytes StrictJSONValue::canonicalData() const {
    // One pass finds the exact length (and refuses ill-formed texts), the second writes into a
    // buffer of that length.
    Bytes out(StrictJSONWriter::measure(*this));
    StrictJSONWriter::writeInto(*this, out.data());
    return out;
}

SecretBytes StrictJSONValue::canonicalSecretData() const {
    // Allocated once at the exact length, so no growing buffer leaves a copy of a value behind.
    SecretBytes out(StrictJSONWriter::measure(*this));
    StrictJSONWriter::writeInto(*this, out.data());
    return out;
}

}  // namespace vantle
