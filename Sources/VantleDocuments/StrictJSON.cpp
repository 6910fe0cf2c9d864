/*
 * Reads JSON bytes into a tree of values and writes such a tree back as one canonical byte
 * sequence. A recursive parser gathers the members and elements of open containers on two stacks
 * and moves each finished run into one block of memory, which the root value keeps alive by a
 * counted reference. Containers read this way only borrow their run, and copy it into a vector of
 * their own before a change. Writing takes two passes: the first measures and checks the texts,
 * the second fills a buffer of that size.
 */
#include "VantleDocuments/StrictJSON.h"

#include <algorithm>
#include <array>
#include <compare>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "VantlePlatform/Unicode.h"

namespace vantle {

namespace {

// Reader sentences. Agents and lanes show them verbatim, so they never change.
constexpr const char* kEmptyOrOversized = "The strict JSON document is empty or oversized";
constexpr const char* kTrailingBytes = "Trailing bytes after the JSON document";
constexpr const char* kUnexpectedEnd = "Unexpected end of JSON";
constexpr const char* kUnsupportedToken = "Unsupported JSON token";
constexpr const char* kInvalidLiteral = "Invalid JSON literal";
constexpr const char* kKeysMustBeStrings = "JSON object keys must be strings";
constexpr const char* kDuplicateKey = "The JSON document contains a duplicate object key";
constexpr const char* kMissingColon = "JSON object key is missing ':'";
constexpr const char* kObjectMissingComma = "JSON object is missing ','";
constexpr const char* kArrayMissingComma = "JSON array is missing ','";
constexpr const char* kExpectedString = "Expected JSON string";
constexpr const char* kUnterminatedString = "Unterminated JSON string";
constexpr const char* kUnescapedControl = "Unescaped JSON control character";
constexpr const char* kIncompleteEscape = "Incomplete JSON escape";
constexpr const char* kUnsupportedEscape = "Unsupported JSON escape";
constexpr const char* kIncompleteUnicodeEscape = "Incomplete Unicode escape";
constexpr const char* kInvalidUnicodeEscape = "Invalid Unicode escape";
constexpr const char* kMissingLowSurrogate = "High surrogate is missing its low surrogate";
constexpr const char* kInvalidLowSurrogate = "Invalid low surrogate";
constexpr const char* kUnexpectedLowSurrogate = "Unexpected low surrogate";
constexpr const char* kInvalidUTF8 = "JSON string is not valid UTF-8";
constexpr const char* kInvalidNumber = "Invalid JSON number";
constexpr const char* kLeadingZero = "JSON integer has a leading zero";
constexpr const char* kInvalidInteger = "Invalid JSON integer";
constexpr const char* kNotInteger = "Strict JSON numbers must be integers";
constexpr const char* kOutOfRange = "Strict JSON integer is out of range";
constexpr const char* kBeyondInteroperable = "Strict JSON integer exceeds the interoperable range";
constexpr const char* kNotCanonical = "The strict JSON document is not in canonical form";
constexpr const char* kTooDeep = "The JSON document is nested too deeply";

// Largest magnitude that an IEEE-754 double holds exactly: 2^53 - 1.
constexpr std::int64_t kInteroperableMaximum = 9007199254740991;

// Being cold and out of line keeps the throw away from the parsing loops; noreturn lets a branch
// such as the default case of parseValue end here without a value to return.
[[noreturn, gnu::cold, gnu::noinline]] void refuse(const char* sentence) {
    throw RecoveryContractError::invalid(sentence);
}

using Unicode::isASCII;

// Orders texts by their NFC scalars. For two ASCII texts plain byte order gives the same answer,
// since normalisation leaves ASCII unchanged and each byte is one scalar. Both branches must
// agree, as sorting, duplicate checks and binary search rely on one total order.
inline std::strong_ordering compareTexts(std::string_view a, std::string_view b) {
    if (isASCII(a) && isASCII(b)) return a.compare(b) <=> 0;
    return Unicode::compareNFCScalars(a, b);
}

// Texts that differ only in composition count as equal: U+00E9 matches "e" followed by U+0301. Two
// ASCII texts with different bytes can be told apart without normalising.
inline bool equivalentTexts(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (isASCII(a) && isASCII(b)) return false;
    return Unicode::canonicallyEquivalent(a, b);
}

// Bytes that a string may hold as they stand: everything but the quotation mark, the
// backslash and the controls below 0x20.
constexpr std::array<bool, 256> makePlainStringBytes() {
    // Bytes from 0x80 up count as plain here; whether they form valid UTF-8 is judged later on the
    // whole text.
    std::array<bool, 256> table{};
    for (int b = 0; b < 256; ++b) table[b] = b >= 0x20 && b != '"' && b != '\\';
    return table;
}
constexpr std::array<bool, 256> kPlainStringByte = makePlainStringBytes();

// Takes both letter cases. The -1 for anything else has to be tested before the digit is shifted
// into a value.
inline int hexValue(std::uint8_t b) noexcept {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    return -1;
}

// Where the next byte that a string cannot hold as it stands (quotation mark, backslash, control)
// lies in [p, end), or end. Sets `nonASCII` when a byte from 0x80 up comes before it. Sixteen
// bytes per step where the vector unit allows; texts are long runs of plain bytes.
inline const std::uint8_t* findSpecial(const std::uint8_t* p, const std::uint8_t* end, bool& nonASCII) noexcept {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    // A load happens only while sixteen bytes remain, so nothing past the end is read; the shorter
    // tail is left to the byte loop below.
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // The unsigned maximum of a byte and 0x1F is 0x1F exactly when the byte is at most 0x1F.
        // SSE2 compares bytes only as signed, so a plain less-than would also catch the bytes from
        // 0x80 up.
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, lastControl), lastControl);
        const __m128i special =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control);
        const unsigned specialMask = static_cast<unsigned>(_mm_movemask_epi8(special));
        // The mask collects the top bit of each byte, so taken from the raw bytes it marks those
        // from 0x80 up.
        const unsigned highMask = static_cast<unsigned>(_mm_movemask_epi8(bytes));
        if (specialMask != 0) {
            const unsigned at = static_cast<unsigned>(__builtin_ctz(specialMask));
            // Only bytes before the stop count. With the special byte at index 3 the mask is (1 <<
            // 3) - 1 = 7, which keeps bits 0 to 2.
            if (highMask & ((1u << at) - 1)) nonASCII = true;
            return p + at;
        }
        if (highMask != 0) nonASCII = true;
        p += 16;
    }
#endif
    // Gathering the bytes with OR keeps the top bit if one of them had it, so a single test after
    // the loop is enough.
    std::uint8_t high = 0;
    while (p < end && kPlainStringByte[*p]) high |= *p++;
    // The flag is set but never cleared, so parseString can carry it across several calls for one
    // text.
    if (high & 0x80) nonASCII = true;
    return p;
}

// The length of a text's canonical quoted form.
inline std::size_t quotedSize(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto* end = p + text.size();
    // Starts from the raw bytes plus two quotation marks, then adds what each escape costs beyond
    // its single raw byte. The two bytes "a" and newline give 4 + 1 = 5; a lone 0x01 gives 3 + 5 =
    // 8.
    std::size_t size = text.size() + 2;
    bool ignored = false;
    for (;;) {
        p = findSpecial(p, end, ignored);
        if (p == end) return size;
        const std::uint8_t b = *p++;
        // This set has to match the short escapes written by StrictJSONWriter::quote, because the
        // output buffer is sized from this count.
        const bool shortForm = b == '"' || b == '\\' || b == '\b' || b == '\t' || b == '\n' || b == '\f' || b == '\r';
        size += shortForm ? 1 : 5;
    }
}

// The number n from 0 to 99 stands at index 2n, so 42 is read from positions 84 and 85.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits of an integer into the end of `buffer`; returns where they begin.
inline char* formatInteger(std::int64_t number, char* end) noexcept {
    // The lowest digits come out first, so the text is built backwards: -1234 places 34, then 12,
    // then the sign. The longest result has 20 characters, and the callers pass a buffer of 24.
    char* p = end;
    // Work on the magnitude as unsigned so that the most negative value is written too.
    std::uint64_t magnitude =
        number < 0 ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
    while (magnitude >= 100) {
        const auto pair = static_cast<std::size_t>(magnitude % 100) * 2;
        magnitude /= 100;
        *--p = kDigitPairs[pair + 1];
        *--p = kDigitPairs[pair];
    }
    // What is left is below 100. A single digit must not be taken from the pair table, or 105
    // would come out as 0105; this branch's alternative also writes the lone "0" for zero.
    if (magnitude >= 10) {
        const auto pair = static_cast<std::size_t>(magnitude) * 2;
        *--p = kDigitPairs[pair + 1];
        *--p = kDigitPairs[pair];
    } else {
        *--p = static_cast<char>('0' + magnitude);
    }
    if (number < 0) *--p = '-';
    return p;
}

// Writes into a buffer already sized for the whole encoding, so no append checks for room.
class BufferSink {
public:
    // The sink knows no end of its buffer: it relies on StrictJSONWriter::measure having counted
    // exactly the bytes that write appends.
    explicit BufferSink(std::uint8_t* out) : out_(out) {}
    void append(const char* data, std::size_t size) noexcept {
        std::memcpy(out_, data, size);
        out_ += size;
    }
    void append(char c) noexcept { *out_++ = static_cast<std::uint8_t>(c); }
    // The writer asks its sink this after each child and stops early on true; with the room
    // measured beforehand the answer here is constant.
    bool failed() const noexcept { return false; }
    std::uint8_t* position() const noexcept { return out_; }

private:
    std::uint8_t* out_;
};

}  // namespace

// The block that holds a whole read document: texts, members, elements and container headers,
// carved one after another out of large chunks. Nothing placed here owns anything outside it,
// so freeing the chunks frees the document; no destructor runs per value. Outside the anonymous
// namespace, with a name of its own, since the reader (a friend of the value types, so named in
// vantle) holds one by reference.
class StrictJSONDocumentBlock final : public strict_json_detail::Shared {
public:
    // Nothing is allocated yet; the first call of allocate finds no chunk and grows. Small
    // documents still get a chunk of 4096 bytes.
    explicit StrictJSONDocumentBlock(std::size_t firstChunk) : nextChunk_(std::max<std::size_t>(firstChunk, 4096)) {}

    // Hands out memory that stays in place until the whole block is freed. The alignment must be a
    // power of two for the mask to work: with 13 bytes used and alignment 8, (13 + 7) & ~7 gives
    // offset 16.
    void* allocate(std::size_t size, std::size_t alignment) {
        std::size_t offset = (used_ + alignment - 1) & ~(alignment - 1);
        if (chunk_ == nullptr || offset + size > capacity_) {
            grow(size + alignment);
            // The earlier offset belonged to the old chunk. After grow has set used_ to zero it
            // has to be worked out again; whatever was left of the old chunk stays unused.
            offset = (used_ + alignment - 1) & ~(alignment - 1);
        }
        used_ = offset + size;
        return chunk_ + offset;
    }

private:
    struct ChunkHeader {
        // The header lies at the start of the chunk it describes, and the chunks form a list from
        // newest to oldest.
        ChunkHeader* previous;
    };
    ChunkHeader* last_ = nullptr;
    std::uint8_t* chunk_ = nullptr;
    std::size_t used_ = 0;
    // Counts the bytes behind the header, not the whole allocation.
    std::size_t capacity_ = 0;
    std::size_t nextChunk_;

    // Being private, the destructor cannot be called by a plain delete from outside or by a block
    // on the stack; holders give the block up through release.
    ~StrictJSONDocumentBlock() override {
        while (last_ != nullptr) {
            // Has to be read before the delete, since the link lies inside the chunk being freed.
            ChunkHeader* previous = last_->previous;
            ::operator delete(static_cast<void*>(last_));
            last_ = previous;
        }
    }

    // Each chunk is at least twice as large as the one before, so a long document needs few of
    // them. A request larger than the planned size gets a chunk that fits it, and doubling goes on
    // from there.
    void grow(std::size_t atLeast) {
        const std::size_t size = std::max(nextChunk_, atLeast);
        // Allocating before any field changes means that a failed allocation leaves the list and
        // the current chunk as they were.
        void* memory = ::operator new(sizeof(ChunkHeader) + 16 + size);
        auto* header = static_cast<ChunkHeader*>(memory);
        header->previous = last_;
        last_ = header;
        // The payload starts at a fixed 16 bytes, so it keeps 16-byte alignment where operator new
        // provides it; the assertion below ensures that the header fits in front.
        chunk_ = static_cast<std::uint8_t*>(memory) + 16;
        static_assert(sizeof(ChunkHeader) <= 16);
        used_ = 0;
        capacity_ = size;
        nextChunk_ = size * 2;
    }
};

namespace {

// Puts the reference count and the object into one allocation. It serves objects built by the
// program, while those read from bytes lie in a StrictJSONDocumentBlock that is counted in the
// node's place.
struct ObjectNode final : strict_json_detail::Shared {
    explicit ObjectNode(StrictJSONObject&& value) noexcept : object(std::move(value)) {}
    StrictJSONObject object;
};

// The array counterpart: a value points at the member and keeps the node as its owner, so the
// pointer stays good while the node is retained.
struct ArrayNode final : strict_json_detail::Shared {
    explicit ArrayNode(StrictJSONArray&& value) noexcept : array(std::move(value)) {}
    StrictJSONArray array;
};

}  // namespace

// Canonically equivalent keys compare as neither less nor greater, so a container ordered by this
// treats them as one key.
bool StrictJSONKeyOrder::operator()(std::string_view a, std::string_view b) const {
    return compareTexts(a, b) < 0;
}

// ---------------------------------------------------------------------------------------------
// Text

void StrictJSONText::assign(std::string_view text, bool checked) {
    // size_ has 32 bits, so a longer text would be cut short by the cast. Nothing has been changed
    // yet when this throws.
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("The JSON text is too long");
    size_ = static_cast<std::uint32_t>(text.size());
    checked_ = checked;
    // An earlier owned buffer is not freed here, so the text must hold none when assign is called.
    if (text.size() <= nearCapacity) {
        mode_ = Mode::near;
        // An empty view may carry a null pointer, which memcpy does not accept even for zero
        // bytes.
        if (!text.empty()) std::memcpy(rep_.near, text.data(), text.size());
    } else {
        // Mode::owned marks bytes that this text must free itself, unlike Mode::borrowed, which
        // the reader sets for bytes lying in a document block.
        char* copy = new char[text.size()];
        std::memcpy(copy, text.data(), text.size());
        rep_.far = copy;
        mode_ = Mode::owned;
    }
}

// The copy is made first, so if its allocation fails this text still has its old content.
StrictJSONText& StrictJSONText::operator=(const StrictJSONText& other) {
    if (this != &other) {
        StrictJSONText copy(other);
        *this = std::move(copy);
    }
    return *this;
}

StrictJSONText& StrictJSONText::operator=(StrictJSONText&& other) noexcept {
    if (this != &other) {
        // The old buffer has to go before rep_ is overwritten, or its address would be lost.
        release();
        rep_ = other.rep_;
        size_ = other.size_;
        mode_ = other.mode_;
        checked_ = other.checked_;
        // The source becomes an empty inline text, so the buffer it gave away has a single holder.
        other.mode_ = Mode::near;
        other.size_ = 0;
    }
    return *this;
}

std::ostream& operator<<(std::ostream& stream, const StrictJSONText& text) { return stream << text.view(); }

// ---------------------------------------------------------------------------------------------
// Object

StrictJSONObject::StrictJSONObject(std::initializer_list<value_type> members) {
    members_.reserve(members.size());
    // Members are added one at a time because the list may come in any order, while locate needs
    // them sorted by key.
    for (const auto& member : members) emplace(member.first.view(), member.second);
}

// Copies through begin and end, which cover a borrowed run as well as an owned one, so the copy
// always has its own vector.
StrictJSONObject::StrictJSONObject(const StrictJSONObject& other) : members_(other.begin(), other.end()) { sync(); }

StrictJSONObject::StrictJSONObject(StrictJSONObject&& other) noexcept
    : members_(std::move(other.members_)), first_(other.first_), size_(other.size_) {
    // A borrowed object has an empty vector and only first_ and size_ to describe its members.
    // Syncing then would lose the run, so the two fields taken from the source stand as they are.
    if (!members_.empty()) sync();
    other.members_.clear();
    // Without this a borrowed source would still point at the run that it has just handed over.
    other.sync();
}

// Copying before assigning leaves this object unchanged if the copy throws.
StrictJSONObject& StrictJSONObject::operator=(const StrictJSONObject& other) {
    if (this != &other) {
        StrictJSONObject copy(other);
        *this = std::move(copy);
    }
    return *this;
}

StrictJSONObject& StrictJSONObject::operator=(StrictJSONObject&& other) noexcept {
    if (this != &other) {
        // For a borrowed source these two fields are all there is to take, as its vector is empty.
        const value_type* first = other.first_;
        const size_type size = other.size_;
        members_ = std::move(other.members_);
        first_ = first;
        size_ = size;
        // When the vector does hold the members, first_ has to follow it; otherwise the borrowed
        // run copied just above remains.
        if (!members_.empty()) sync();
        other.members_.clear();
        other.sync();
    }
    return *this;
}

StrictJSONObject::~StrictJSONObject() = default;

// Turns a borrowed run into an owned vector and does nothing for an object that already owns its
// members. Methods that hand out mutable access call it first, because the run in the block may be
// shared with other values. Iterators taken earlier still point at the old run, not at the new
// vector.
void StrictJSONObject::own() {
    if (!borrowed()) return;
    // Copying a nested container retains its block through copyFrom, so the new members do not
    // depend on whoever held the block before.
    members_.assign(first_, first_ + size_);
    sync();
}

// Gives the key's index, or the index where it would have to be inserted, and whether it is
// present. It works on first_ and size_, so it serves borrowed and owned members alike, and it
// needs them in ascending key order.
std::pair<std::size_t, bool> StrictJSONObject::locate(std::string_view key) const {
    if (size_ == 0) return {0, false};
    // The key's side of the ASCII test is asked once, not at every step of the search.
    const bool keyASCII = isASCII(key);
    // Compares member against key, in that order, so a negative result means that the member comes
    // first.
    const auto compare = [&](std::string_view memberKey) {
        if (keyASCII && isASCII(memberKey)) return memberKey.compare(key) <=> 0;
        return Unicode::compareNFCScalars(memberKey, key);
    };
    // Members are usually added in ascending order: try the end first.
    const std::strong_ordering last = compare(first_[size_ - 1].first.view());
    // With keys arriving in order, each one costs a single comparison and is appended without
    // shifting other members.
    if (last < 0) return {size_, false};
    if (last == 0) return {size_ - 1, true};
    std::size_t low = 0;
    std::size_t high = size_ - 1;  // the last member is known to be greater
    // Narrows down to the first member that is not below the key. With a, c, e and the key d, e is
    // known to be greater, c at index 1 is smaller, so low becomes 2 and the answer is {2, false}.
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (compare(first_[middle].first.view()) < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    // low is at most size_ - 1 here, so there is a member to compare with even when the key is
    // absent.
    return {low, compare(first_[low].first.view()) == 0};
}

StrictJSONObject::const_iterator StrictJSONObject::find(std::string_view key) const {
    const auto [position, found] = locate(key);
    return found ? first_ + position : end();
}

StrictJSONObject::iterator StrictJSONObject::find(std::string_view key) {
    // The copy is made even if the key turns out to be missing, because the caller may write
    // through the iterator returned.
    own();
    const auto [position, found] = locate(key);
    return members_.data() + (found ? position : members_.size());
}

// Gives the first member whose key is not below the given one, or the end when they all are.
StrictJSONObject::const_iterator StrictJSONObject::lower_bound(std::string_view key) const {
    return first_ + locate(key).first;
}

const StrictJSONValue& StrictJSONObject::at(std::string_view key) const {
    const auto found = find(key);
    if (found == end()) throw std::out_of_range("The JSON object has no such key");
    return found->second;
}

// Goes through the mutable find, so even a mere lookup on a borrowed object copies its members;
// the const overload does not.
StrictJSONValue& StrictJSONObject::at(std::string_view key) {
    const auto found = find(key);
    if (found == end()) throw std::out_of_range("The JSON object has no such key");
    return found->second;
}

// The reference points into the member vector, so a later insertion or removal can invalidate it.
StrictJSONValue& StrictJSONObject::operator[](std::string_view key) { return emplace(key).first->second; }

std::pair<StrictJSONObject::iterator, bool> StrictJSONObject::insert(value_type member) {
    own();
    auto [position, found] = locate(member.first.view());
    // An existing key keeps its value and the member passed in is dropped; the false tells the
    // caller so.
    if (found) return {members_.data() + position, false};
    members_.insert(members_.begin() + static_cast<std::ptrdiff_t>(position), std::move(member));
    sync();
    // Taken afresh from data(), because the insertion may have moved the vector's storage.
    return {members_.data() + position, true};
}

StrictJSONObject::size_type StrictJSONObject::erase(std::string_view key) {
    own();
    auto [position, found] = locate(key);
    // A missing key is no error; the result is the number of members removed.
    if (!found) return 0;
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(position));
    sync();
    return 1;
}

StrictJSONObject::iterator StrictJSONObject::erase(const_iterator position) {
    // The index has to be taken before own, which may replace the run that the iterator points
    // into.
    const auto index = position - first_;
    own();
    members_.erase(members_.begin() + index);
    sync();
    // Points at the member after the removed one, or at the end if the last was removed.
    return members_.data() + index;
}

// Needs no own, since copying a borrowed run only to drop it would be wasted. The sync makes the
// object forget the run, which itself stays untouched in its block.
void StrictJSONObject::clear() noexcept {
    members_.clear();
    sync();
}

// ---------------------------------------------------------------------------------------------
// Array

StrictJSONArray::StrictJSONArray(std::initializer_list<StrictJSONValue> elements) : elements_(elements) { sync(); }

// As for objects, a copy always owns its elements, whether the source did or not.
StrictJSONArray::StrictJSONArray(const StrictJSONArray& other) : elements_(other.begin(), other.end()) { sync(); }

StrictJSONArray::StrictJSONArray(StrictJSONArray&& other) noexcept
    : elements_(std::move(other.elements_)), first_(other.first_), size_(other.size_) {
    // An empty vector means a borrowed or empty source, whose first_ and size_ have already been
    // taken over.
    if (!elements_.empty()) sync();
    other.elements_.clear();
    other.sync();
}

// The detour through a copy keeps the old elements if copying fails.
StrictJSONArray& StrictJSONArray::operator=(const StrictJSONArray& other) {
    if (this != &other) {
        StrictJSONArray copy(other);
        *this = std::move(copy);
    }
    return *this;
}

StrictJSONArray& StrictJSONArray::operator=(StrictJSONArray&& other) noexcept {
    if (this != &other) {
        // Saved for the borrowed case, in which the elements are known only by this pointer and
        // the count.
        const StrictJSONValue* first = other.first_;
        const size_type size = other.size_;
        elements_ = std::move(other.elements_);
        first_ = first;
        size_ = size;
        if (!elements_.empty()) sync();
        other.elements_.clear();
        other.sync();
    }
    return *this;
}

StrictJSONArray::~StrictJSONArray() = default;

// Works like StrictJSONObject::own: the run in the block is left alone, and pointers taken from it
// earlier do not see later changes.
void StrictJSONArray::own() {
    if (!borrowed()) return;
    elements_.assign(first_, first_ + size_);
    sync();
}

const StrictJSONValue& StrictJSONArray::at(size_type i) const {
    if (i >= size_) throw std::out_of_range("The JSON array has no such element");
    return first_[i];
}

StrictJSONValue& StrictJSONArray::at(size_type i) {
    // Checked before own, so a bad index neither copies the elements nor changes the array.
    if (i >= size_) throw std::out_of_range("The JSON array has no such element");
    own();
    return elements_[i];
}

void StrictJSONArray::reserve(size_type count) {
    own();
    elements_.reserve(count);
    // Reserving may move the storage, so first_ has to be set again although the count is the
    // same.
    sync();
}

void StrictJSONArray::push_back(const StrictJSONValue& element) { emplace_back(element); }
void StrictJSONArray::push_back(StrictJSONValue&& element) { emplace_back(std::move(element)); }

void StrictJSONArray::pop_back() {
    own();
    // The array must not be empty, as std::vector requires.
    elements_.pop_back();
    sync();
}

StrictJSONArray::iterator StrictJSONArray::insert(const_iterator position, StrictJSONValue element) {
    // The position becomes an index first, because own may swap the borrowed run for a vector at
    // another address.
    const auto index = position - first_;
    own();
    auto inserted = elements_.insert(elements_.begin() + index, std::move(element));
    sync();
    // Turns the vector's iterator into the plain pointer used as iterator here; it refers to the
    // storage after any reallocation.
    return &*inserted;
}

StrictJSONArray::iterator StrictJSONArray::erase(const_iterator position) {
    const auto index = position - first_;
    own();
    // The position must be that of an element, not the end.
    elements_.erase(elements_.begin() + index);
    sync();
    return elements_.data() + index;
}

void StrictJSONArray::resize(size_type count) {
    own();
    // Growing adds default values, which are JSON nulls; shrinking drops elements from the end.
    elements_.resize(count);
    sync();
}

// As with objects, a borrowed run is merely forgotten and not copied first.
void StrictJSONArray::clear() noexcept {
    elements_.clear();
    sync();
}

// ---------------------------------------------------------------------------------------------
// Reader

class StrictJSONParser {
public:
    using Member = StrictJSONObject::value_type;

    // Neither the bytes nor the block are copied or owned, so both must outlive the parser.
    StrictJSONParser(ByteView bytes, StrictJSONDocumentBlock& block) : data_(bytes.data()), size_(bytes.size()), block_(block) {}

    // Accepts exactly one value of any kind, with whitespace around it. "1 2" is refused for its
    // trailing bytes.
    StrictJSONValue parseDocument() {
        skipWhitespace();
        StrictJSONValue value = parseValue();
        skipWhitespace();
        if (position_ != size_) refuse(kTrailingBytes);
        return value;
    }

    // Whether the bytes read are exactly the canonical encoding of the value read: no
    // whitespace, keys strictly ascending, no "-0", and every escape the one the writer uses
    // for that character (and none for a character it writes as it stands).
    bool wasCanonical() const noexcept { return canonical_; }

private:
    // Texts are copied out of the input by place, so the finished value does not depend on these
    // bytes.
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

    void skipWhitespace() noexcept {
        if (position_ >= size_) return;
        const std::uint8_t first = data_[position_];
        // Leaving early on a byte that is not whitespace is what keeps canonical_ untouched in a
        // compact document.
        if (first != ' ' && first != '\t' && first != '\n' && first != '\r') return;
        // The writer puts no whitespace anywhere, so one such byte outside a text is enough to
        // rule out the canonical form.
        canonical_ = false;
        while (position_ < size_) {
            std::uint8_t b = data_[position_];
            if (b != ' ' && b != '\t' && b != '\n' && b != '\r') return;
            ++position_;
        }
    }

    StrictJSONValue parseValue() {
        if (atEnd()) refuse(kUnexpectedEnd);
        switch (data_[position_]) {
        case '"': {
            StrictJSONValue value;
            // The text shares its storage with the other kinds, so it must be constructed before
            // it is used. kind_ is set right after it and before parseString, so that a refusal
            // there destroys a proper string value.
            new (&value.text_) StrictJSONText();
            value.kind_ = StrictJSONValue::Kind::string;
            (void)parseString(value.text_);
            return value;
        }
        case '-':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': return parseInteger();
        case '[': return parseArray();
        case '{': return parseObject();
        case 't': consume<4>("true"); return StrictJSONValue(true);
        case 'f': consume<5>("false"); return StrictJSONValue(false);
        case 'n': consume<4>("null"); return StrictJSONValue();
        default: refuse(kUnsupportedToken);
        }
    }

    template <std::size_t N>
    void consume(const char (&literal)[N + 1]) {
        // N leaves out the terminating zero. What follows the literal is not looked at here: in
        // "truex" the x is refused by whichever caller reads on.
        if (size_ - position_ < N || std::memcmp(data_ + position_, literal, N) != 0) refuse(kInvalidLiteral);
        position_ += N;
    }

    void enterContainer() {
        // Counts first and compares after, so exactly maximumNestingDepth open containers are
        // allowed and the next one is refused before it recurses.
        if (++depth_ > StrictJSONValue::maximumNestingDepth) refuse(kTooDeep);
    }

    template <class Container>
    StrictJSONValue containerValue(Container* container, StrictJSONValue::Kind kind) {
        StrictJSONValue result;
        result.ref_ = {container, &block_};
        result.kind_ = kind;
        // The block is named as owner but not retained. Counted references from inside the block
        // to itself would keep it from ever being freed; readDocument makes the root the one that
        // owns it.
        result.owning_ = false;
        return result;
    }

    // Moves the run [base, end) of `stack` into the block and drops it from the stack. What the
    // reader puts on its stacks owns nothing (texts are inline or in the block, containers are
    // not counted references), so the run moves as plain bytes and the entries left behind
    // still hold nothing to release.
    template <class T>
    T* settle(std::vector<T>& stack, std::size_t base) {
        const std::size_t count = stack.size() - base;
        // An empty container takes no run from the block and gets a null pointer with a count of
        // zero.
        if (count == 0) return nullptr;
        T* run = static_cast<T*>(block_.allocate(sizeof(T) * count, alignof(T)));
        std::memcpy(static_cast<void*>(run), static_cast<const void*>(stack.data() + base), sizeof(T) * count);
        // Cuts the stack back to where the container began, which leaves the entries of the
        // enclosing containers in place.
        stack.resize(base);
        return run;
    }

    StrictJSONValue parseObject() {
        enterContainer();
        ++position_;  // '{'
        skipWhitespace();
        // Nested objects share this stack. Members from base on belong to this object; those of an
        // inner object lie above them and are gone again once it closes.
        const std::size_t base = members_.size();
        // Keys out of ascending order (never so in a canonical document) are checked against an
        // ordered index of the keys so far instead of against the last one alone.
        struct ByKey {
            // Points at the vector itself and not at its entries, which move when it grows.
            const std::vector<Member>* members;
            bool operator()(std::size_t a, std::size_t b) const {
                return compareTexts((*members)[a].first.view(), (*members)[b].first.view()) < 0;
            }
        };
        // Holds positions in members_, sorted by key. It is created at the first key out of order,
        // so objects in ascending order never pay for it.
        std::optional<std::vector<std::size_t>> index;
        bool previousKeyASCII = true;
        if (!atEnd() && data_[position_] == '}') {
            ++position_;
        } else {
            for (;;) {
                // Also refuses a comma before the closing brace: in {"a":1,} a quotation mark must
                // follow the comma.
                if (atEnd() || data_[position_] != '"') refuse(kKeysMustBeStrings);
                // An index survives the reallocations that nested objects can cause; a reference
                // to the member would not.
                const std::size_t at = members_.size();
                members_.emplace_back();
                const bool keyASCII = parseString(members_[at].first);
                // The duplicate check comes before the key's value is read. ASCII keys (nearly
                // all) order as plain bytes.
                const bool ascending =
                    at == base ||
                    (keyASCII && previousKeyASCII ? members_[at - 1].first.view() < members_[at].first.view()
                                                  : compareTexts(members_[at - 1].first.view(), members_[at].first.view()) < 0);
                previousKeyASCII = keyASCII;
                // Once the index exists, later keys all go through it, even ascending ones, since
                // the last key read is no longer known to be the greatest. A repeated neighbour is
                // not ascending either and so ends up here.
                if (index || !ascending) {
                    canonical_ = false;
                    const ByKey less{&members_};
                    if (!index) {
                        index.emplace();
                        for (std::size_t i = base; i < at; ++i) index->push_back(i);
                        // Ascending up to here, so already in order.
                    }
                    auto place = std::lower_bound(index->begin(), index->end(), at, less);
                    // lower_bound finds the first key not below the new one; if the new one is not
                    // below it either, they are equal. For "a" twice, position 1 meets position 0
                    // and is refused. For "b" then "a", the new key goes in front and the index
                    // reads 1, 0.
                    if (place != index->end() && !less(at, *place)) refuse(kDuplicateKey);
                    index->insert(place, at);
                }
                skipWhitespace();
                if (atEnd() || data_[position_] != ':') refuse(kMissingColon);
                ++position_;
                skipWhitespace();
                // Read into a local first: a nested object may grow members_ and move its entries,
                // so the slot is looked up again afterwards.
                StrictJSONValue value = parseValue();
                members_[at].second = std::move(value);
                skipWhitespace();
                if (!atEnd() && data_[position_] == ',') {
                    ++position_;
                    skipWhitespace();
                    continue;
                }
                if (!atEnd() && data_[position_] == '}') {
                    ++position_;
                    break;
                }
                refuse(kObjectMissingComma);
            }
        }
        // The run must be in ascending order before it is settled, because locate searches it by
        // halves and the writer emits it as it stands. Duplicates are already refused, so no two
        // keys are equal.
        if (index) {
            std::stable_sort(members_.begin() + static_cast<std::ptrdiff_t>(base), members_.end(),
                             [](const Member& a, const Member& b) { return compareTexts(a.first.view(), b.first.view()) < 0; });
        }
        --depth_;
        // Counted before settle, which removes the run from the stack.
        const std::size_t count = members_.size() - base;
        // The object header lies in the block too. Its own vector stays empty, so nothing is lost
        // when its destructor is not run.
        auto* object = new (block_.allocate(sizeof(StrictJSONObject), alignof(StrictJSONObject))) StrictJSONObject();
        object->first_ = settle(members_, base);
        object->size_ = count;
        return containerValue(object, StrictJSONValue::Kind::object);
    }

    StrictJSONValue parseArray() {
        enterContainer();
        ++position_;  // '['
        skipWhitespace();
        const std::size_t base = elements_.size();
        if (!atEnd() && data_[position_] == ']') {
            ++position_;
        } else {
            for (;;) {
                // A nested array uses the same stack above this one's elements and has cleared its
                // run by the time it returns, so the element lands right behind its siblings. In
                // [1,] the bracket after the comma is refused here as an unsupported token.
                StrictJSONValue element = parseValue();
                elements_.push_back(std::move(element));
                skipWhitespace();
                if (!atEnd() && data_[position_] == ',') {
                    ++position_;
                    skipWhitespace();
                    continue;
                }
                if (!atEnd() && data_[position_] == ']') {
                    ++position_;
                    break;
                }
                refuse(kArrayMissingComma);
            }
        }
        --depth_;
        // Taken while the run is still on the stack, as in parseObject.
        const std::size_t count = elements_.size() - base;
        // Built in the block with an empty vector of its own, which makes it a borrowed array
        // until something changes it.
        auto* array = new (block_.allocate(sizeof(StrictJSONArray), alignof(StrictJSONArray))) StrictJSONArray();
        array->first_ = settle(elements_, base);
        array->size_ = count;
        return containerValue(array, StrictJSONValue::Kind::array);
    }

    // Places read bytes in `text`: inside it when short, in the block otherwise.
    void place(StrictJSONText& text, const char* bytes, std::size_t size) {
        text.size_ = static_cast<std::uint32_t>(size);
        // Both callers have validated the bytes by now, so the writer can skip that check for this
        // text.
        text.checked_ = true;
        if (size <= StrictJSONText::nearCapacity) {
            text.mode_ = StrictJSONText::Mode::near;
            std::memcpy(text.rep_.near, bytes, size);
        } else {
            char* copy = static_cast<char*>(block_.allocate(size, 1));
            std::memcpy(copy, bytes, size);
            text.rep_.far = copy;
            // Marks the bytes as the block's, so the text does not try to free them.
            text.mode_ = StrictJSONText::Mode::borrowed;
        }
    }

    // Reads a text into `text`; answers whether it is all ASCII.
    bool parseString(StrictJSONText& text) {
        if (atEnd() || data_[position_] != '"') refuse(kExpectedString);
        ++position_;
        const std::uint8_t* const end = data_ + size_;
        const std::uint8_t* start = data_ + position_;
        bool nonASCII = false;
        const std::uint8_t* stop = findSpecial(start, end, nonASCII);
        // Most texts hold no escape: they are copied straight from the input.
        if (stop < end && *stop == '"') {
            const std::string_view raw(reinterpret_cast<const char*>(start), static_cast<std::size_t>(stop - start));
            // Pure ASCII is valid UTF-8 by definition, so most texts skip the check.
            if (nonASCII && !Unicode::isValidUTF8(raw)) refuse(kInvalidUTF8);
            position_ = static_cast<std::size_t>(stop + 1 - data_);
            place(text, raw.data(), raw.size());
            return !nonASCII;
        }
        // Reached when the first stop was an escape, a control or the end of the input. The buffer
        // is shared by all texts of the document, so it has to be emptied first.
        decoded_.clear();
        for (;;) {
            // Each round adds the plain run before the stop and then deals with the stop itself.
            // For a\nb, with its escape, that is "a", the newline, then "b" before the closing
            // quotation mark.
            decoded_.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(stop - start));
            position_ = static_cast<std::size_t>(stop - data_);
            // findSpecial also stops at the end of the input, so this must come before the byte
            // there is read.
            if (atEnd()) refuse(kUnterminatedString);
            const std::uint8_t b = data_[position_];
            if (b == '"') {
                ++position_;
                break;
            }
            if (b < 0x20) refuse(kUnescapedControl);
            // A backslash: escapes only ever yield whole UTF-8 sequences.
            ++position_;
            if (atEnd()) refuse(kIncompleteEscape);
            const std::uint8_t selector = data_[position_++];
            switch (selector) {
            case '"': decoded_.push_back('"'); break;
            case '\\': decoded_.push_back('\\'); break;
            case '/':
                decoded_.push_back('/');
                // JSON allows the escaped slash, but the writer puts out a plain one.
                canonical_ = false;
                break;
            case 'b': decoded_.push_back('\b'); break;
            case 'f': decoded_.push_back('\f'); break;
            case 'n': decoded_.push_back('\n'); break;
            case 'r': decoded_.push_back('\r'); break;
            case 't': decoded_.push_back('\t'); break;
            case 'u': {
                // Remembers where the four digits begin, since the call below moves position_ past
                // them.
                const std::size_t digits = position_;
                const std::uint32_t scalar = parseUnicodeEscapeScalar();
                // The writer uses "\u00xx", in lower case, only for controls without a short form.
                const bool shortForm = scalar == '\b' || scalar == '\t' || scalar == '\n' || scalar == '\f' || scalar == '\r';
                if (scalar >= 0x20 || shortForm || (data_[digits + 3] >= 'A' && data_[digits + 3] <= 'F')) canonical_ = false;
                Unicode::appendUTF8(decoded_, scalar);
                break;
            }
            default: refuse(kUnsupportedEscape);
            }
            start = data_ + position_;
            stop = findSpecial(start, end, nonASCII);
        }
        // Raw bytes from 0x80 up are judged here, on the whole collected text.
        if (nonASCII && !Unicode::isValidUTF8(decoded_)) refuse(kInvalidUTF8);
        place(text, decoded_.data(), decoded_.size());
        return isASCII(decoded_);
    }

    // Four hex digits after "\u".
    std::uint32_t parseUnicodeEscape() {
        if (size_ - position_ < 4) refuse(kIncompleteUnicodeEscape);
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            int digit = hexValue(data_[position_ + i]);
            if (digit < 0) refuse(kInvalidUnicodeEscape);
            // Each digit adds four bits from the right: 00e9 runs through 0, 0, 0xe and 0xe9.
            value = (value << 4) | static_cast<std::uint32_t>(digit);
        }
        position_ += 4;
        return value;
    }

    // A whole "\u" escape, joining a surrogate pair into one scalar.
    std::uint32_t parseUnicodeEscapeScalar() {
        std::uint32_t unit = parseUnicodeEscape();
        if (unit >= 0xDC00 && unit <= 0xDFFF) refuse(kUnexpectedLowSurrogate);
        // Outside the surrogate range a unit is already the scalar.
        if (unit < 0xD800 || unit > 0xDBFF) return unit;
        if (size_ - position_ < 2 || data_[position_] != '\\' || data_[position_ + 1] != 'u') {
            refuse(kMissingLowSurrogate);
        }
        position_ += 2;
        std::uint32_t low = parseUnicodeEscape();
        if (low < 0xDC00 || low > 0xDFFF) refuse(kInvalidLowSurrogate);
        // Each half brings ten bits. For D83D and DE00 that is 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600.
        return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }

    StrictJSONValue parseInteger() {
        bool negative = false;
        // parseValue has already seen a minus sign or a digit here, so this read is within the
        // input.
        if (data_[position_] == '-') {
            negative = true;
            ++position_;
            if (atEnd()) refuse(kInvalidNumber);
        }
        const std::uint8_t* p = data_ + position_;
        const std::uint8_t* const end = data_ + size_;
        const std::uint8_t* const digitsStart = p;
        // The magnitude is gathered while the digits are found; it is only trusted below when
        // there are few enough digits that it cannot have wrapped.
        std::uint64_t magnitude = 0;
        if (*p == '0') {
            ++p;
            // The cast makes bytes below '0' very large, so one comparison covers both ends of the
            // digit range. This refuses 07 and -01, while a lone 0 ends here with magnitude zero.
            if (p < end && static_cast<unsigned>(*p - '0') < 10) refuse(kLeadingZero);
        } else {
            while (p < end) {
                const unsigned digit = static_cast<unsigned>(*p - '0');
                if (digit >= 10) break;
                magnitude = magnitude * 10 + digit;
                ++p;
            }
            // Happens when a minus sign is followed by something other than a digit.
            if (p == digitsStart) refuse(kInvalidInteger);
        }
        position_ = static_cast<std::size_t>(p - data_);
        // Fractions and exponents are refused by their form, so 1.0 and 1e3 fail although their
        // values are whole.
        if (p < end && (*p == '.' || *p == 'e' || *p == 'E')) refuse(kNotInteger);
        // A 64-bit signed integer holds up to 2^63 - 1, or 2^63 for a negative value; twenty or
        // more digits (no leading zero) exceed that, and nineteen never wrap an unsigned 64 bits.
        const std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
        // The digit count is tested first, since a longer number may have wrapped to a small
        // magnitude. 9007199254740992 passes this line and is refused by the next with its own
        // sentence.
        if (p - digitsStart > 19 || magnitude > limit) refuse(kOutOfRange);
        if (magnitude > static_cast<std::uint64_t>(kInteroperableMaximum)) refuse(kBeyondInteroperable);
        // Minus zero reads as plain zero, which the writer puts out without a sign.
        if (negative && magnitude == 0) canonical_ = false;
        // The magnitude is at most 2^53 - 1 by now, so neither the cast nor the negation can
        // overflow.
        const auto value = static_cast<std::int64_t>(magnitude);
        return StrictJSONValue(negative ? -value : value);
    }
};

// ---------------------------------------------------------------------------------------------
// Writer

class StrictJSONWriter {
public:
    // The exact length of the canonical encoding. With `checkText`, refuses texts that are not
    // well-formed UTF-8 (those the reader produced are known to be).
    static std::size_t measure(const StrictJSONValue& value) {
        switch (value.kind_) {
        case StrictJSONValue::Kind::object: {
            const auto& object = *static_cast<const StrictJSONObject*>(value.ref_.container);
            // Two braces, a colon per member and one comma fewer than members, so 2n - 1 for n of
            // them. {"a":1,"b":2} gives 2 + 3 + 4 + 4 = 13. The test for zero keeps the unsigned
            // subtraction from wrapping.
            std::size_t size = 2 + (object.size() == 0 ? 0 : object.size() * 2 - 1);
            for (const auto& [key, member] : object) size += measureText(key) + measure(member);
            return size;
        }
        case StrictJSONValue::Kind::array: {
            const auto& array = *static_cast<const StrictJSONArray*>(value.ref_.container);
            // Two brackets and the commas between elements: [1,2,3] gives 2 + 2 + 3 = 7.
            std::size_t size = 2 + (array.size() == 0 ? 0 : array.size() - 1);
            for (const auto& element : array) size += measure(element);
            return size;
        }
        case StrictJSONValue::Kind::string: return measureText(value.text_);
        case StrictJSONValue::Kind::integer: {
            char digits[24];
            // Formats into a scratch buffer just to count, which keeps the length in step with
            // what write produces.
            return static_cast<std::size_t>(digits + sizeof digits - formatInteger(value.integer_, digits + sizeof digits));
        }
        case StrictJSONValue::Kind::boolean: return value.boolean_ ? 4 : 5;
        case StrictJSONValue::Kind::null: return 4;
        }
        return 0;
    }

    // Must emit exactly the bytes that measure counted, so a change to one needs the same change
    // in the other. Texts are not validated here; measure has done that.
    template <class Sink>
    static void write(const StrictJSONValue& value, Sink& sink) {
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
                // Checked after each child so that a failure deep inside ends the enclosing loops
                // as well.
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

private:
    static std::size_t measureText(const StrictJSONText& text) {
        const std::string_view bytes = text.view();
        // Texts from the reader carry checked_ and pass straight through; those set by the program
        // are examined here, before a single byte is written.
        if (!text.checked_ && !isASCII(bytes) && !Unicode::isValidUTF8(bytes)) refuse(kInvalidUTF8);
        return quotedSize(bytes);
    }

    template <class Sink>
    static void quote(std::string_view text, Sink& sink) {
        static constexpr char hex[] = "0123456789abcdef";
        sink.append('"');
        const auto* const base = reinterpret_cast<const std::uint8_t*>(text.data());
        const auto* const end = base + text.size();
        const std::uint8_t* p = base;
        bool ignored = false;
        for (;;) {
            const std::uint8_t* stop = findSpecial(p, end, ignored);
            // Copies the plain run in one piece; it may be empty, as between two neighbouring
            // escapes.
            sink.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(stop - p));
            if (stop == end) break;
            const std::uint8_t b = *stop;
            p = stop + 1;
            switch (b) {
            case '"': sink.append("\\\"", 2); break;
            case '\\': sink.append("\\\\", 2); break;
            case '\b': sink.append("\\b", 2); break;
            case '\t': sink.append("\\t", 2); break;
            case '\n': sink.append("\\n", 2); break;
            case '\f': sink.append("\\f", 2); break;
            case '\r': sink.append("\\r", 2); break;
            default: {
                const char escape[6] = {'\\', 'u', '0', '0', hex[b >> 4], hex[b & 0x0F]};
                sink.append(escape, 6);
            }
            }
        }
        sink.append('"');
    }
};

// ---------------------------------------------------------------------------------------------
// Value

StrictJSONValue::StrictJSONValue(Object object) : kind_(Kind::object) {
    auto* node = new ObjectNode(std::move(object));
    // The value points at the object inside the node and keeps the node as owner. It takes over
    // the node's first reference, which is why nothing is retained here.
    ref_ = {&node->object, node};
    owning_ = true;
}

StrictJSONValue::StrictJSONValue(Array array) : kind_(Kind::array) {
    auto* node = new ArrayNode(std::move(array));
    // As for objects, the node is counted and the array inside it is what readers reach.
    ref_ = {&node->array, node};
    owning_ = true;
}

StrictJSONValue::StrictJSONValue(const StrictJSONValue& other) : kind_(Kind::null) { copyFrom(other); }

StrictJSONValue& StrictJSONValue::operator=(const StrictJSONValue& other) {
    if (this != &other) {
        // Copying first keeps the old value if a text allocation fails, and keeps the new one
        // alive if it lies inside the container that reset lets go.
        StrictJSONValue copy(other);
        reset();
        moveFrom(copy);
    }
    return *this;
}

StrictJSONValue& StrictJSONValue::operator=(StrictJSONValue&& other) noexcept {
    if (this != &other) {
        reset();
        moveFrom(other);
    }
    return *this;
}

// Builds onto a value without live content, so an assignment has to reset first. Containers are
// shared and not cloned, which makes a copy cost one count whatever the size.
void StrictJSONValue::copyFrom(const StrictJSONValue& other) {
    switch (other.kind_) {
    case Kind::object:
    case Kind::array:
        ref_ = other.ref_;
        // For a value read from bytes the owner is the whole block, so a copy of one small nested
        // array keeps the memory of the entire document.
        ref_.owner->retain();
        // The copy holds a counted reference even when the source, sitting inside a block, did
        // not.
        owning_ = true;
        break;
    case Kind::string: new (&text_) Text(other.text_); break;
    case Kind::integer: integer_ = other.integer_; break;
    case Kind::boolean: boolean_ = other.boolean_; break;
    case Kind::null: break;
    }
    // Set last: if copying the text throws, the kind does not claim a string that was never built.
    kind_ = other.kind_;
}

StrictJSONValue StrictJSONValue::parse(ByteView bytes, std::int64_t maximumBytes) {
    bool canonical = false;
    return readDocument(bytes, maximumBytes, canonical);
}

StrictJSONValue StrictJSONValue::readDocument(ByteView bytes, std::int64_t maximumBytes, bool& canonical) {
    // The limit is inclusive. The sign is tested before the cast, which would turn -1 into an
    // enormous limit.
    if (bytes.empty() || maximumBytes < 0 || bytes.size() > static_cast<std::uint64_t>(maximumBytes)) {
        refuse(kEmptyOrOversized);
    }
    // Held here until the document is whole; handed to the value read, or freed on refusal.
    struct BlockHolder {
        StrictJSONDocumentBlock* block;
        ~BlockHolder() {
            if (block != nullptr) block->release();
        }
    } holder{new StrictJSONDocumentBlock(bytes.size() * 2)};
    // Declared after the holder and so destroyed before it, which means the parser's stacks go
    // while the block they point into still exists.
    StrictJSONParser parser(bytes, *holder.block);
    StrictJSONValue value = parser.parseDocument();
    canonical = parser.wasCanonical();
    switch (value.kind_) {
    case Kind::object:
    case Kind::array:
        // The root takes over the block's first reference from the holder. From here on the block
        // lives as long as the root or a copy of something in it.
        value.owning_ = true;
        holder.block = nullptr;
        break;
    case Kind::string: {
        // A lone text must not outlive the block it may lie in.
        Text own(value.text_.view());
        // The parser has already validated these bytes, so the fresh copy need not be checked
        // again when written.
        own.checked_ = true;
        value.text_ = std::move(own);
        break;
    }
    // The other kinds hold no pointer into the block, so the holder frees it on return.
    default: break;
    }
    return value;
}

StrictJSONValue StrictJSONValue::parse(std::string_view bytes, std::int64_t maximumBytes) {
    return parse(viewOf(bytes), maximumBytes);
}

StrictJSONValue StrictJSONValue::parseCanonical(ByteView bytes, std::int64_t maximumBytes) {
    bool canonical = false;
    StrictJSONValue value = readDocument(bytes, maximumBytes, canonical);
    // Judged after the whole document has been read, so a syntax error is reported in preference
    // to this. [1, 2] and {"b":1,"a":2} both pass parse and are refused here.
    if (!canonical) refuse(kNotCanonical);
    return value;
}

StrictJSONValue StrictJSONValue::parseCanonical(std::string_view bytes, std::int64_t maximumBytes) {
    return parseCanonical(viewOf(bytes), maximumBytes);
}

Bytes StrictJSONValue::canonicalData() const {
    // One pass finds the exact length (and refuses ill-formed texts), the second writes into a
    // buffer of that length.
    Bytes out(StrictJSONWriter::measure(*this));
    // The buffer already has its final size, so the sink writes over its bytes and does not append
    // to it.
    BufferSink sink(out.data());
    StrictJSONWriter::write(*this, sink);
    return out;
}

bool operator==(const StrictJSONObject& x, const StrictJSONObject& y) {
    if (&x == &y) return true;
    // Has to come before the loop, which tests only the first object's end.
    if (x.size() != y.size()) return false;
    // Both stand in the same total order of keys, so equal objects pair up in order.
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (compareTexts(i->first.view(), j->first.view()) != 0) return false;
        if (!(i->second == j->second)) return false;
    }
    return true;
}

bool operator==(const StrictJSONArray& x, const StrictJSONArray& y) {
    if (&x == &y) return true;
    // The form with both ends also compares lengths, so a shorter array is not equal to a longer
    // one that begins with it.
    return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

bool operator==(const StrictJSONValue& a, const StrictJSONValue& b) {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
    case StrictJSONValue::Kind::object: return *a.object() == *b.object();
    case StrictJSONValue::Kind::array: return *a.array() == *b.array();
    // Compares by canonical equivalence, while the writer keeps the bytes as they are; two equal
    // values can therefore have different canonicalData.
    case StrictJSONValue::Kind::string: return equivalentTexts(a.text_.view(), b.text_.view());
    case StrictJSONValue::Kind::integer: return a.integer_ == b.integer_;
    case StrictJSONValue::Kind::boolean: return a.boolean_ == b.boolean_;
    case StrictJSONValue::Kind::null: return true;
    }
    return false;
}

}  // namespace vantle
