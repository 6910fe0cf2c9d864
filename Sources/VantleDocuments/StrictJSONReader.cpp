#include "VantleDocuments/StrictJSONReader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "VantleDocuments/StrictJSONArena.h"
#include "VantleDocuments/StrictJSONError.h"
#include "VantleDocuments/StrictJSONScan.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Text/Unicode.h"

namespace vantle {

namespace {

// Largest magnitude that an IEEE-754 double holds exactly: 2^53 - 1.
constexpr std::int64_t kInteroperableMaximum = 9007199254740991;

[[noreturn, gnu::cold, gnu::noinline]] void refuseRead(StrictJSONError::Case fault) { throw StrictJSONError(fault); }

}  // namespace

using strict_json_detail::compareTexts;
using strict_json_detail::findSpecial;
using Unicode::isASCII;

StrictJSONValue StrictJSONParser::parseDocument() {
    skipWhitespace();
    StrictJSONValue value = parseValue();
    skipWhitespace();
    if (position_ != size_) refuseRead(StrictJSONError::Case::trailingBytes);
    return value;
}

void StrictJSONParser::skipWhitespace() noexcept {
    if (position_ >= size_) return;
    const std::uint8_t first = data_[position_];
    if (first != ' ' && first != '\t' && first != '\n' && first != '\r') return;
    canonical_ = false;
    while (position_ < size_) {
        std::uint8_t b = data_[position_];
        if (b != ' ' && b != '\t' && b != '\n' && b != '\r') return;
        ++position_;
    }
}

StrictJSONValue StrictJSONParser::parseValue() {
    if (atEnd()) refuseRead(StrictJSONError::Case::unexpectedEnd);
    switch (data_[position_]) {
    case '"': {
        StrictJSONValue value;
        new (&value.text_) StrictJSONText();
        value.kind_ = StrictJSONValue::Kind::string;
        (void)parseString(value.text_);
        return value;
    }
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': return parseInteger();
    case '[': return parseArray();
    case '{': return parseObject();
    case 't': consume<4>("true"); return StrictJSONValue(true);
    case 'f': consume<5>("false"); return StrictJSONValue(false);
    case 'n': consume<4>("null"); return StrictJSONValue();
    default: refuseRead(StrictJSONError::Case::unsupportedToken);
    }
}

template <std::size_t N>
void StrictJSONParser::consume(const char (&literal)[N + 1]) {
    if (size_ - position_ < N || std::memcmp(data_ + position_, literal, N) != 0) refuseRead(StrictJSONError::Case::invalidLiteral);
    position_ += N;
}

void StrictJSONParser::enterContainer() {
    if (++depth_ > StrictJSONValue::maximumNestingDepth) refuseRead(StrictJSONError::Case::tooDeep);
}

template <class Container>
StrictJSONValue StrictJSONParser::containerValue(Container* container, StrictJSONValue::Kind kind) {
    StrictJSONValue result;
    result.ref_ = {container, &block_};
    result.kind_ = kind;
    result.owning_ = false;
    return result;
}

// Moves the run [base, end) of `stack` into the block and drops it from the stack. What the
// reader puts on its stacks owns nothing (texts are inline or in the block, containers are
// not counted references), so the run moves as plain bytes and the entries left behind
// still hold nothing to release.
template <class T, class Allocator>
T* StrictJSONParser::settle(std::vector<T, Allocator>& stack, std::size_t base) {
    const std::size_t count = stack.size() - base;
    if (count == 0) return nullptr;
    T* run = static_cast<T*>(block_.allocate(sizeof(T) * count, alignof(T)));
    std::memcpy(static_cast<void*>(run), static_cast<const void*>(stack.data() + base), sizeof(T) * count);
    stack.resize(base);
    return run;
}

bool StrictJSONParser::continuesAfterItem(char close, StrictJSONError::Case missingComma) {
    skipWhitespace();
    if (!atEnd() && data_[position_] == ',') {
        ++position_;
        skipWhitespace();
        return true;
    }
    if (!atEnd() && data_[position_] == close) {
        ++position_;
        return false;
    }
    refuseRead(missingComma);
}

template <class Container, class Stack>
StrictJSONValue StrictJSONParser::closedContainer(Stack& stack, std::size_t base, StrictJSONValue::Kind kind) {
    --depth_;
    const std::size_t count = stack.size() - base;
    auto* container = new (block_.allocate(sizeof(Container), alignof(Container))) Container();
    container->first_ = settle(stack, base);
    container->size_ = count;
    return containerValue(container, kind);
}

StrictJSONValue StrictJSONParser::parseObject() {
    enterContainer();
    ++position_;  // '{'
    skipWhitespace();
    const std::size_t base = members_.size();
    // Keys out of ascending order (never so in a canonical document) are checked against an
    // ordered index of the keys so far instead of against the last one alone.
    struct ByKey {
        const std::vector<Member, StrictJSONScratchAllocator<Member>>* members;
        bool operator()(std::size_t a, std::size_t b) const {
            return compareTexts((*members)[a].first.view(), (*members)[b].first.view()) < 0;
        }
    };
    std::optional<std::vector<std::size_t>> index;
    bool previousKeyASCII = true;
    if (!atEnd() && data_[position_] == '}') {
        ++position_;
    } else {
        for (;;) {
            if (atEnd() || data_[position_] != '"') refuseRead(StrictJSONError::Case::keysMustBeStrings);
            const std::size_t at = members_.size();
            members_.emplace_back();
            const bool keyASCII = parseString(members_[at].first);
            // The duplicate check comes before the key's value is read. ASCII keys (nearly
            // all) order as plain bytes.
            const bool ascending =
                at == base || (keyASCII && previousKeyASCII ? members_[at - 1].first.view() < members_[at].first.view()
                                                            : compareTexts(members_[at - 1].first.view(), members_[at].first.view()) < 0);
            previousKeyASCII = keyASCII;
            if (index || !ascending) {
                canonical_ = false;
                const ByKey less{&members_};
                if (!index) {
                    index.emplace();
                    for (std::size_t i = base; i < at; ++i) index->push_back(i);
                    // Ascending up to here, so already in order.
                }
                auto place = std::lower_bound(index->begin(), index->end(), at, less);
                if (place != index->end() && !less(at, *place)) refuseRead(StrictJSONError::Case::duplicateKey);
                index->insert(place, at);
            }
            skipWhitespace();
            if (atEnd() || data_[position_] != ':') refuseRead(StrictJSONError::Case::missingColon);
            ++position_;
            skipWhitespace();
            StrictJSONValue value = parseValue();
            members_[at].second = std::move(value);
            if (!continuesAfterItem('}', StrictJSONError::Case::objectMissingComma)) break;
        }
    }
    // A document that holds a secret is read only to be refused when it is not canonical, and one
    // whose keys needed sorting is not; sorting would copy its texts into a buffer nobody wipes.
    if (index && !members_.get_allocator().wipes()) {
        std::stable_sort(members_.begin() + static_cast<std::ptrdiff_t>(base), members_.end(),
                         [](const Member& a, const Member& b) { return compareTexts(a.first.view(), b.first.view()) < 0; });
    }
    return closedContainer<StrictJSONObject>(members_, base, StrictJSONValue::Kind::object);
}

StrictJSONValue StrictJSONParser::parseArray() {
    enterContainer();
    ++position_;  // '['
    skipWhitespace();
    const std::size_t base = elements_.size();
    if (!atEnd() && data_[position_] == ']') {
        ++position_;
    } else {
        for (;;) {
            StrictJSONValue element = parseValue();
            elements_.push_back(std::move(element));
            if (!continuesAfterItem(']', StrictJSONError::Case::arrayMissingComma)) break;
        }
    }
    return closedContainer<StrictJSONArray>(elements_, base, StrictJSONValue::Kind::array);
}

// Places read bytes in `text`: inside it when short, in the block otherwise.
void StrictJSONParser::place(StrictJSONText& text, const char* bytes, std::size_t size) {
    text.size_ = static_cast<std::uint32_t>(size);
    text.checked_ = true;
    if (size <= StrictJSONText::nearCapacity) {
        text.mode_ = StrictJSONText::Mode::near;
        std::memcpy(text.rep_.near, bytes, size);
    } else {
        char* copy = static_cast<char*>(block_.allocate(size, 1));
        std::memcpy(copy, bytes, size);
        text.rep_.far = copy;
        text.mode_ = StrictJSONText::Mode::borrowed;
    }
}

// Reads a text into `text`; answers whether it is all ASCII.
bool StrictJSONParser::parseString(StrictJSONText& text) {
    if (atEnd() || data_[position_] != '"') refuseRead(StrictJSONError::Case::expectedString);
    ++position_;
    const std::uint8_t* const end = data_ + size_;
    const std::uint8_t* start = data_ + position_;
    bool nonASCII = false;
    const std::uint8_t* stop = findSpecial(start, end, nonASCII);
    // Most texts hold no escape: they are copied straight from the input.
    if (stop < end && *stop == '"') {
        const std::string_view raw(reinterpret_cast<const char*>(start), static_cast<std::size_t>(stop - start));
        if (nonASCII && !Unicode::isValidUTF8(raw)) refuseRead(StrictJSONError::Case::invalidUTF8);
        position_ = static_cast<std::size_t>(stop + 1 - data_);
        place(text, raw.data(), raw.size());
        return !nonASCII;
    }
    decoded_.clear();
    for (;;) {
        decoded_.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(stop - start));
        position_ = static_cast<std::size_t>(stop - data_);
        if (atEnd()) refuseRead(StrictJSONError::Case::unterminatedString);
        const std::uint8_t b = data_[position_];
        if (b == '"') {
            ++position_;
            break;
        }
        if (b < 0x20) refuseRead(StrictJSONError::Case::unescapedControl);
        // A backslash: escapes only ever yield whole UTF-8 sequences.
        ++position_;
        if (atEnd()) refuseRead(StrictJSONError::Case::incompleteEscape);
        const std::uint8_t selector = data_[position_++];
        switch (selector) {
        case '"': decoded_.push_back('"'); break;
        case '\\': decoded_.push_back('\\'); break;
        case '/':
            decoded_.push_back('/');
            canonical_ = false;
            break;
        case 'b': decoded_.push_back('\b'); break;
        case 'f': decoded_.push_back('\f'); break;
        case 'n': decoded_.push_back('\n'); break;
        case 'r': decoded_.push_back('\r'); break;
        case 't': decoded_.push_back('\t'); break;
        case 'u': {
            const std::size_t digits = position_;
            const std::uint32_t scalar = parseUnicodeEscapeScalar();
            // The writer uses "\u00xx", in lower case, only for controls without a short form.
            const bool shortForm = scalar == '\b' || scalar == '\t' || scalar == '\n' || scalar == '\f' || scalar == '\r';
            if (scalar >= 0x20 || shortForm || (data_[digits + 3] >= 'A' && data_[digits + 3] <= 'F')) canonical_ = false;
            // Through a string short enough to stay inside itself, so no heap copy is made.
            std::string utf8;
            Unicode::appendUTF8(utf8, scalar);
            decoded_.append(utf8);
            break;
        }
        default: refuseRead(StrictJSONError::Case::unsupportedEscape);
        }
        start = data_ + position_;
        stop = findSpecial(start, end, nonASCII);
    }
    // Raw bytes from 0x80 up are judged here, on the whole collected text.
    if (nonASCII && !Unicode::isValidUTF8(decoded_)) refuseRead(StrictJSONError::Case::invalidUTF8);
    place(text, decoded_.data(), decoded_.size());
    return isASCII(decoded_);
}

// Four hex digits after "\u".
std::uint32_t StrictJSONParser::parseUnicodeEscape() {
    if (size_ - position_ < 4) refuseRead(StrictJSONError::Case::incompleteUnicodeEscape);
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = Hex::digitValue(static_cast<char>(data_[position_ + i]));
        if (digit < 0) refuseRead(StrictJSONError::Case::invalidUnicodeEscape);
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    position_ += 4;
    return value;
}

// A whole "\u" escape, joining a surrogate pair into one scalar.
std::uint32_t StrictJSONParser::parseUnicodeEscapeScalar() {
    std::uint32_t unit = parseUnicodeEscape();
    if (unit >= 0xDC00 && unit <= 0xDFFF) refuseRead(StrictJSONError::Case::unexpectedLowSurrogate);
    if (unit < 0xD800 || unit > 0xDBFF) return unit;
    if (size_ - position_ < 2 || data_[position_] != '\\' || data_[position_ + 1] != 'u') {
        refuseRead(StrictJSONError::Case::missingLowSurrogate);
    }
    position_ += 2;
    std::uint32_t low = parseUnicodeEscape();
    if (low < 0xDC00 || low > 0xDFFF) refuseRead(StrictJSONError::Case::invalidLowSurrogate);
    return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
}

StrictJSONValue StrictJSONParser::parseInteger() {
    bool negative = false;
    if (data_[position_] == '-') {
        negative = true;
        ++position_;
        if (atEnd()) refuseRead(StrictJSONError::Case::invalidNumber);
    }
    const std::uint8_t* p = data_ + position_;
    const std::uint8_t* const end = data_ + size_;
    const std::uint8_t* const digitsStart = p;
    // The magnitude is gathered while the digits are found; it is only trusted below when
    // there are few enough digits that it cannot have wrapped.
    std::uint64_t magnitude = 0;
    if (*p == '0') {
        ++p;
        if (p < end && static_cast<unsigned>(*p - '0') < 10) refuseRead(StrictJSONError::Case::leadingZero);
    } else {
        while (p < end) {
            const unsigned digit = static_cast<unsigned>(*p - '0');
            if (digit >= 10) break;
            magnitude = magnitude * 10 + digit;
            ++p;
        }
        if (p == digitsStart) refuseRead(StrictJSONError::Case::invalidInteger);
    }
    position_ = static_cast<std::size_t>(p - data_);
    if (p < end && (*p == '.' || *p == 'e' || *p == 'E')) refuseRead(StrictJSONError::Case::notInteger);
    // A 64-bit signed integer holds up to 2^63 - 1, or 2^63 for a negative value; twenty or
    // more digits (no leading zero) exceed that, and nineteen never wrap an unsigned 64 bits.
    const std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
    if (p - digitsStart > 19 || magnitude > limit) refuseRead(StrictJSONError::Case::outOfRange);
    if (magnitude > static_cast<std::uint64_t>(kInteroperableMaximum)) refuseRead(StrictJSONError::Case::beyondInteroperable);
    if (negative && magnitude == 0) canonical_ = false;
    const auto value = static_cast<std::int64_t>(magnitude);
    return StrictJSONValue(negative ? -value : value);
}

StrictJSONValue StrictJSONValue::parse(ByteView bytes, std::int64_t maximumBytes) {
    bool canonical = false;
    return readDocument(bytes, maximumBytes, canonical, false);
}

StrictJSONValue StrictJSONValue::readDocument(ByteView bytes, std::int64_t maximumBytes, bool& canonical, bool holdsSecret) {
    if (bytes.empty() || maximumBytes < 0 || bytes.size() > static_cast<std::uint64_t>(maximumBytes)) {
        refuseRead(StrictJSONError::Case::emptyOrOversized);
    }
    // Held here until the document is whole; handed to the value read, or freed on refusal.
    struct BlockHolder {
        StrictJSONDocumentBlock* block;
        ~BlockHolder() {
            if (block != nullptr) block->release();
        }
    } holder{new StrictJSONDocumentBlock(bytes.size() * 2, holdsSecret)};
    StrictJSONParser parser(bytes, *holder.block, holdsSecret);
    StrictJSONValue value = parser.parseDocument();
    canonical = parser.wasCanonical();
    switch (value.kind_) {
    case Kind::object:
    case Kind::array:
        value.owning_ = true;
        holder.block = nullptr;
        break;
    case Kind::string: {
        // A lone text must not outlive the block it may lie in. (This copy is the caller's to wipe:
        // a document that holds a secret is an object.)
        Text own(value.text_.view());
        own.checked_ = true;
        value.text_ = std::move(own);
        break;
    }
    default: break;
    }
    return value;
}

StrictJSONValue StrictJSONValue::parse(std::string_view bytes, std::int64_t maximumBytes) { return parse(viewOf(bytes), maximumBytes); }

StrictJSONValue StrictJSONValue::parseCanonical(ByteView bytes, std::int64_t maximumBytes) {
    bool canonical = false;
    StrictJSONValue value = readDocument(bytes, maximumBytes, canonical, false);
    if (!canonical) refuseRead(StrictJSONError::Case::notCanonical);
    return value;
}

StrictJSONValue StrictJSONValue::parseCanonicalSecret(ByteView bytes, std::int64_t maximumBytes) {
    bool canonical = false;
    StrictJSONValue value = readDocument(bytes, maximumBytes, canonical, true);
    if (!canonical) refuseRead(StrictJSONError::Case::notCanonical);
    return value;
}

StrictJSONValue StrictJSONValue::parseCanonical(std::string_view bytes, std::int64_t maximumBytes) {
    return parseCanonical(viewOf(bytes), maximumBytes);
}

}  // namespace vantle
