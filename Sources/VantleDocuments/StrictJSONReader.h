#pragma once

// The strict reader. StrictJSONValue::parse and parseCanonical are its entry points; they refuse
// with a StrictJSONError naming the first fault. The reader lays the document out in the arena
// of StrictJSONArena.h as it reads, so the value read refers into one block of memory.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VantleDocuments/StrictJSONError.h"
#include "VantleDocuments/StrictJSONValue.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

namespace vantle {

class StrictJSONDocumentBlock;

// The allocator of the reader's own working storage. For a document that holds a secret it wipes
// every piece it hands back, so that neither a stack's growth nor its end leaves a copy of a text
// behind; otherwise it is the plain allocator.
template <class T>
class StrictJSONScratchAllocator {
public:
    using value_type = T;

    explicit StrictJSONScratchAllocator(bool wipes) noexcept : wipes_(wipes) {}
    template <class U>
    StrictJSONScratchAllocator(const StrictJSONScratchAllocator<U>& other) noexcept : wipes_(other.wipes()) {}

    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* pointer, std::size_t count) noexcept {
        if (wipes_) wipeBytes(pointer, count * sizeof(T));
        std::allocator<T>().deallocate(pointer, count);
    }
    bool wipes() const noexcept { return wipes_; }

    friend bool operator==(const StrictJSONScratchAllocator& a, const StrictJSONScratchAllocator& b) noexcept {
        return a.wipes_ == b.wipes_;
    }

private:
    bool wipes_;
};

class StrictJSONParser {
public:
    using Member = StrictJSONObject::value_type;

    // `wipes`: the document holds a secret, and the reader's working storage is wiped as it goes.
    StrictJSONParser(ByteView bytes, StrictJSONDocumentBlock& block, bool wipes)
        : data_(bytes.data()), size_(bytes.size()), block_(block), members_(StrictJSONScratchAllocator<Member>(wipes)),
          elements_(StrictJSONScratchAllocator<StrictJSONValue>(wipes)), decoded_(StrictJSONScratchAllocator<char>(wipes)) {}
    StrictJSONParser(const StrictJSONParser&) = delete;
    StrictJSONParser& operator=(const StrictJSONParser&) = delete;
    // The escaped text's scratch may be held inside the string itself, which no allocator sees.
    ~StrictJSONParser() {
        if (decoded_.get_allocator().wipes()) wipeBytes(decoded_.data(), decoded_.capacity());
    }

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
    std::vector<Member, StrictJSONScratchAllocator<Member>> members_;
    std::vector<StrictJSONValue, StrictJSONScratchAllocator<StrictJSONValue>> elements_;
    // Where an escaped text is decoded before it takes its place in the block.
    std::basic_string<char, std::char_traits<char>, StrictJSONScratchAllocator<char>> decoded_;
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
    template <class T, class Allocator>
    T* settle(std::vector<T, Allocator>& stack, std::size_t base);

    // After a member or an element: true past a comma (another one follows), false past the
    // closing bracket; anything else is refused with `missingComma`.
    bool continuesAfterItem(char close, StrictJSONError::Case missingComma);

    // Closes the container whose run starts at `base` on `stack`: the run moves into the block
    // and the container, made there, refers to it.
    template <class Container, class Stack>
    StrictJSONValue closedContainer(Stack& stack, std::size_t base, StrictJSONValue::Kind kind);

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
