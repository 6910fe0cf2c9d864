#pragma once

// The strict reader. StrictJSONValue::parse and parseCanonical are its entry points; they refuse
// with a StrictJSONError naming the first fault. The reader lays the document out in the arena
// of StrictJSONArena.h as it reads, so the value read refers into one block of memory.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "VantleDocuments/StrictJSONValue.h"
#include "VantlePlatform/Base/Bytes.h"

namespace vantle {

class StrictJSONDocumentBlock;

class StrictJSONParser {
public:
    using Member = StrictJSONObject::value_type;

    StrictJSONParser(ByteView bytes, StrictJSONDocumentBlock& block) : data_(bytes.data()), size_(bytes.size()), block_(block) {}

    StrictJSONValue parseDocument();

    // Whether the bytes read are exactly the canonical encoding of the value read: no
    // whitespace, keys strictly ascending, no "-0", and every escape the one the writer uses
    // for that character (and none for a character it writes as it stands).
    bool wasCanonical() const noexcept { return canonical_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    // Open containers; bounded so that outside input cannot exhaust the stack.
    int depth_ = 0;
    StrictJSONDocumentBlock& block_;
    // Members and elements of the open containers, innermost last. A container's own run is
    // moved into the block once it closes, in one piece of the exact size.
    std::vector<Member> members_;
    std::vector<StrictJSONValue> elements_;
    // Where an escaped text is decoded before it takes its place in the block.
    std::string decoded_;
    bool canonical_ = true;

    bool atEnd() const noexcept { return position_ >= size_; }

    void skipWhitespace() noexcept;

    StrictJSONValue parseValue();

    template <std::size_t N>
    void consume(const char (&literal)[N + 1]);

    void enterContainer();

    template <class Container>
    StrictJSONValue containerValue(Container* container, StrictJSONValue::Kind kind);

    // Moves the run [base, end) of `stack` into the block and drops it from the stack. What the
    // reader puts on its stacks owns nothing (texts are inline or in the block, containers are
    // not counted references), so the run moves as plain bytes and the entries left behind
    // still hold nothing to release.
    template <class T>
    T* settle(std::vector<T>& stack, std::size_t base);

    StrictJSONValue parseObject();

    StrictJSONValue parseArray();

    // Places read bytes in `text`: inside it when short, in the block otherwise.
    void place(StrictJSONText& text, const char* bytes, std::size_t size);

    // Reads a text into `text`; answers whether it is all ASCII.
    bool parseString(StrictJSONText& text);

    // Four hex digits after "\u".
    std::uint32_t parseUnicodeEscape();

    // A whole "\u" escape, joining a surrogate pair into one scalar.
    std::uint32_t parseUnicodeEscapeScalar();

    StrictJSONValue parseInteger();
};

}  // namespace vantle
