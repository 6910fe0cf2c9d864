#pragma once

// The value of the one JSON model for every document that is authenticated, digested, signed or
// exchanged between processes. Its reader (StrictJSONReader.h) is strict, its writer
// (StrictJSONWriter.h) gives the one canonical byte form, and both refuse with StrictJSONError.
//
// A document read from bytes lives in one block of memory (its texts, members and elements are
// laid out there as they are read) that is freed as a whole when the last value referring to it
// goes. Values built in memory own their parts in the ordinary way. Both kinds look the same
// through the accessors below.

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

namespace vantle {

// Order of object keys: by the Unicode scalars of their NFC forms. Canonically equivalent
// keys compare equal, so an object ordered by it can never hold two of them. ASCII-only keys
// compare as plain bytes. Transparent, so objects can be searched with a std::string_view.
struct StrictJSONKeyOrder {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

// A text of a JSON document (a string value or an object key): bytes exactly as given, never
// normalized. Texts up to `nearCapacity` bytes are held inside the object itself; longer ones
// either refer into the block of the document they were read from or own a copy.
class StrictJSONText {
public:
    static constexpr std::size_t nearCapacity = 16;

    StrictJSONText() noexcept : size_(0), mode_(Mode::near), checked_(true) {}
    StrictJSONText(std::string_view text) { assign(text); }
    StrictJSONText(const std::string& text) { assign(text); }
    StrictJSONText(const char* text) { assign(std::string_view(text)); }
    StrictJSONText(const StrictJSONText& other) { assign(other.view(), other.checked_); }
    StrictJSONText(StrictJSONText&& other) noexcept : rep_(other.rep_), size_(other.size_), mode_(other.mode_), checked_(other.checked_) {
        other.mode_ = Mode::near;
        other.size_ = 0;
    }
    StrictJSONText& operator=(const StrictJSONText& other);
    StrictJSONText& operator=(StrictJSONText&& other) noexcept;
    ~StrictJSONText() { release(); }

    const char* data() const noexcept { return mode_ == Mode::near ? rep_.near : rep_.far; }
    std::size_t size() const noexcept { return size_; }
    std::size_t length() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + size_; }
    char front() const noexcept { return data()[0]; }
    char back() const noexcept { return data()[size_ - 1]; }
    char operator[](std::size_t i) const noexcept { return data()[i]; }

    std::string_view view() const noexcept { return {data(), size_}; }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return std::string(view()); }
    std::string str() const { return std::string(view()); }

    bool starts_with(std::string_view prefix) const noexcept { return view().starts_with(prefix); }
    bool ends_with(std::string_view suffix) const noexcept { return view().ends_with(suffix); }
    std::size_t find(std::string_view part, std::size_t from = 0) const noexcept { return view().find(part, from); }
    std::size_t find(char c, std::size_t from = 0) const noexcept { return view().find(c, from); }
    std::string substr(std::size_t from, std::size_t count = std::string_view::npos) const {
        return std::string(view().substr(from, count));
    }

    // Byte equality (canonical equivalence is the business of StrictJSONValue's ==).
    friend bool operator==(const StrictJSONText& a, const StrictJSONText& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const StrictJSONText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const StrictJSONText& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const StrictJSONText& a, const char* b) noexcept { return a.view() == b; }
    friend auto operator<=>(const StrictJSONText& a, const StrictJSONText& b) noexcept { return a.view() <=> b.view(); }
    friend auto operator<=>(const StrictJSONText& a, std::string_view b) noexcept { return a.view() <=> b; }
    friend std::string operator+(const StrictJSONText& a, std::string_view b) { return std::string(a.view()).append(b); }
    friend std::string operator+(std::string_view a, const StrictJSONText& b) { return std::string(a).append(b.view()); }
    friend std::ostream& operator<<(std::ostream& stream, const StrictJSONText& text);

private:
    enum class Mode : std::uint8_t { near, borrowed, owned };
    union Rep {
        char near[nearCapacity];
        const char* far;
    } rep_;
    std::uint32_t size_;
    Mode mode_;
    // The bytes are known to be well-formed UTF-8 (true of every text the reader produced).
    bool checked_ = false;

    void assign(std::string_view text, bool checked = false);
    void release() noexcept {
        if (mode_ == Mode::owned) delete[] rep_.far;
    }

    friend class StrictJSONParser;
    friend class StrictJSONWriter;
    friend class StrictJSONValue;
};

namespace strict_json_detail {
// The shared owner of immutable containers: a block holding a whole read document, or one
// container built in memory. Values copied out of a document keep its block alive.
class Shared {
public:
    Shared() = default;
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    void retain() noexcept { references_.fetch_add(1, std::memory_order_relaxed); }
    void release() noexcept {
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

protected:
    virtual ~Shared() = default;

private:
    std::atomic<std::size_t> references_{1};
};

// The storage an object and an array share: either a run inside a read document's block, which
// is never written, or a vector of their own. The first change copies a borrowed run out, so a
// read document is never altered through a container taken from it.
template <class Item>
class BorrowedRun {
public:
    using size_type = std::size_t;
    using iterator = Item*;
    using const_iterator = const Item*;

    const_iterator begin() const noexcept { return first_; }
    const_iterator end() const noexcept { return first_ + size_; }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    iterator begin() {
        own();
        return items_.data();
    }
    iterator end() {
        own();
        return items_.data() + items_.size();
    }
    size_type size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    iterator erase(const_iterator position) {
        const auto index = position - first_;
        own();
        items_.erase(items_.begin() + index);
        sync();
        return items_.data() + index;
    }
    void clear() noexcept {
        items_.clear();
        sync();
    }

protected:
    // Items built here; empty for a run that refers into a read document's block.
    std::vector<Item> items_;
    const Item* first_ = nullptr;
    size_type size_ = 0;

    BorrowedRun() noexcept = default;
    BorrowedRun(const BorrowedRun& other) : items_(other.begin(), other.end()) { sync(); }
    BorrowedRun(BorrowedRun&& other) noexcept : items_(std::move(other.items_)), first_(other.first_), size_(other.size_) {
        if (!items_.empty()) sync();
        other.items_.clear();
        other.sync();
    }
    BorrowedRun& operator=(const BorrowedRun& other) {
        if (this != &other) {
            BorrowedRun copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    BorrowedRun& operator=(BorrowedRun&& other) noexcept {
        if (this != &other) {
            const Item* first = other.first_;
            const size_type size = other.size_;
            items_ = std::move(other.items_);
            first_ = first;
            size_ = size;
            if (!items_.empty()) sync();
            other.items_.clear();
            other.sync();
        }
        return *this;
    }
    ~BorrowedRun() = default;

    bool borrowed() const noexcept { return size_ != 0 && items_.empty(); }
    void own() {
        if (!borrowed()) return;
        items_.assign(first_, first_ + size_);
        sync();
    }
    void sync() noexcept {
        first_ = items_.data();
        size_ = items_.size();
    }
};
}  // namespace strict_json_detail

class StrictJSONObject;
class StrictJSONArray;

class StrictJSONValue {
public:
    // The six cases, in their fixed order. (`bool` is spelled `boolean` in C++.)
    enum class Kind : std::uint8_t { object, array, string, integer, boolean, null };

    using Object = StrictJSONObject;
    using Array = StrictJSONArray;
    using Text = StrictJSONText;

    // Containers deeper than this are refused by the reader with
    // "The JSON document is nested too deeply", so no reader, writer, comparison or
    // destructor ever recurses without bound on outside input.
    static constexpr int maximumNestingDepth = 512;

    // null
    StrictJSONValue() noexcept : kind_(Kind::null) {}
    StrictJSONValue(std::nullptr_t) noexcept : kind_(Kind::null) {}
    StrictJSONValue(Object object);
    StrictJSONValue(Array array);
    // Texts are stored exactly as given, never normalized.
    StrictJSONValue(Text text) noexcept : kind_(Kind::string) { new (&text_) Text(std::move(text)); }
    StrictJSONValue(const std::string& text) : StrictJSONValue(Text(text)) {}
    StrictJSONValue(std::string_view text) : StrictJSONValue(Text(text)) {}
    StrictJSONValue(const char* text) : StrictJSONValue(Text(text)) {}
    // Integers: any integer type whose whole range fits in 64 signed bits. Wider unsigned
    // values must be converted by the caller, who decides what an overflow means.
    // Character types are excluded so that 'a' is never taken for a number.
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> &&
             !std::same_as<T, char16_t> && !std::same_as<T, char32_t> &&
             std::numeric_limits<T>::max() <= std::numeric_limits<std::int64_t>::max()) StrictJSONValue(T value)
    noexcept : integer_(static_cast<std::int64_t>(value)), kind_(Kind::integer) {}
    // Only a real bool selects the bool case (no pointer or integer converts to it here).
    template <std::same_as<bool> B>
    StrictJSONValue(B value) noexcept : boolean_(static_cast<bool>(value)), kind_(Kind::boolean) {}

    StrictJSONValue(const StrictJSONValue& other);
    StrictJSONValue(StrictJSONValue&& other) noexcept : kind_(Kind::null) { moveFrom(other); }
    StrictJSONValue& operator=(const StrictJSONValue& other);
    StrictJSONValue& operator=(StrictJSONValue&& other) noexcept;
    ~StrictJSONValue() { reset(); }

    // Reads a document under the strict grammar. Refuses with the StrictJSONError of the first
    // fault. `maximumBytes` is the caller's limit for its
    // own document type; there is no default.
    static StrictJSONValue parse(ByteView bytes, std::int64_t maximumBytes);
    static StrictJSONValue parse(std::string_view bytes, std::int64_t maximumBytes);

    // As parse, and refuses with "The strict JSON document is not in canonical form" unless
    // the input is exactly the canonical encoding of the value read.
    static StrictJSONValue parseCanonical(ByteView bytes, std::int64_t maximumBytes);
    static StrictJSONValue parseCanonical(std::string_view bytes, std::int64_t maximumBytes);
    // As parseCanonical, for a document that holds a secret value in one of its texts: every byte
    // the reader lays out (the document's block) or passes through on the way (its stacks, the
    // scratch of an escaped text) is wiped before it is freed. Read the secret texts in place;
    // a copy taken out of the value is the caller's to wipe.
    static StrictJSONValue parseCanonicalSecret(ByteView bytes, std::int64_t maximumBytes);

    // The canonical encoding: no whitespace, keys ascending, the fixed escape set.
    // Throws StrictJSONError (invalidUTF8, "JSON string is not valid UTF-8") only for a value
    // built in memory whose key or string is not well-formed UTF-8; parsed values never fail.
    Bytes canonicalData() const;
    // The same bytes for a document that holds a secret value: measured first, then written
    // into one buffer of exactly that length which wipes itself, so no copy is left behind.
    SecretBytes canonicalSecretData() const;

    Kind kind() const noexcept { return kind_; }

    // Typed accessors: the payload when the value is of that case, nothing otherwise.
    // Containers and texts are returned by pointer (nullptr for another case), valid as long
    // as this value lives, so reading a document never copies it.
    const Object* object() const noexcept { return kind_ == Kind::object ? static_cast<const Object*>(ref_.container) : nullptr; }
    const Array* array() const noexcept { return kind_ == Kind::array ? static_cast<const Array*>(ref_.container) : nullptr; }
    const Text* string() const noexcept { return kind_ == Kind::string ? &text_ : nullptr; }
    std::optional<std::int64_t> integer() const noexcept {
        if (kind_ == Kind::integer) return integer_;
        return std::nullopt;
    }
    // Matching on the bool and null cases.
    std::optional<bool> boolean() const noexcept {
        if (kind_ == Kind::boolean) return boolean_;
        return std::nullopt;
    }
    bool isNull() const noexcept { return kind_ == Kind::null; }

    // Same case and equal payloads; texts and keys by canonical equivalence.
    friend bool operator==(const StrictJSONValue& a, const StrictJSONValue& b);

private:
    struct Reference {
        const void* container;
        // The block or node that holds the container.
        strict_json_detail::Shared* owner;
    };
    union {
        std::int64_t integer_;
        bool boolean_;
        Text text_;
        Reference ref_;
    };
    Kind kind_;
    // Whether this value holds a reference on `ref_.owner`. Values inside a read document's block
    // do not (the block would otherwise keep itself alive); their copies do.
    bool owning_ = false;

    void reset() noexcept {
        if (kind_ == Kind::string) {
            text_.~Text();
        } else if ((kind_ == Kind::object || kind_ == Kind::array) && owning_) {
            ref_.owner->release();
        }
        kind_ = Kind::null;
    }
    static StrictJSONValue readDocument(ByteView bytes, std::int64_t maximumBytes, bool& canonical, bool holdsSecret);
    void copyFrom(const StrictJSONValue& other);
    void moveFrom(StrictJSONValue& other) noexcept {
        switch (other.kind_) {
        case Kind::object:
        case Kind::array:
            ref_ = other.ref_;
            owning_ = other.owning_;
            other.owning_ = false;
            break;
        case Kind::string:
            new (&text_) Text(std::move(other.text_));
            other.text_.~Text();
            break;
        case Kind::integer: integer_ = other.integer_; break;
        case Kind::boolean: boolean_ = other.boolean_; break;
        case Kind::null: break;
        }
        kind_ = other.kind_;
        other.kind_ = Kind::null;
    }

    friend class StrictJSONParser;
    friend class StrictJSONWriter;
};

// The members of an object, kept in StrictJSONKeyOrder, which is also their canonical order.
// Its interface is that of an ordered map; its storage is one contiguous run of members.
class StrictJSONObject : public strict_json_detail::BorrowedRun<std::pair<StrictJSONText, StrictJSONValue>> {
public:
    using key_type = StrictJSONText;
    using mapped_type = StrictJSONValue;
    using value_type = std::pair<StrictJSONText, StrictJSONValue>;
    using size_type = std::size_t;
    using iterator = value_type*;
    using const_iterator = const value_type*;
    using key_compare = StrictJSONKeyOrder;

    StrictJSONObject() noexcept = default;
    // As for an ordered map, of equivalent keys the first one given stays.
    StrictJSONObject(std::initializer_list<value_type> members);
    template <std::input_iterator I>
    StrictJSONObject(I first, I last) {
        for (; first != last; ++first) emplace(first->first, first->second);
    }
    StrictJSONObject(const StrictJSONObject& other);
    StrictJSONObject(StrictJSONObject&& other) noexcept;
    StrictJSONObject& operator=(const StrictJSONObject& other);
    StrictJSONObject& operator=(StrictJSONObject&& other) noexcept;
    ~StrictJSONObject();

    const_iterator find(std::string_view key) const;
    iterator find(std::string_view key);
    const_iterator lower_bound(std::string_view key) const;
    size_type count(std::string_view key) const { return find(key) == end() ? 0 : 1; }
    bool contains(std::string_view key) const { return find(key) != end(); }
    const StrictJSONValue& at(std::string_view key) const;
    StrictJSONValue& at(std::string_view key);

    StrictJSONValue& operator[](std::string_view key);
    template <class V>
    std::pair<iterator, bool> insert_or_assign(std::string_view key, V&& value);
    template <class... A>
    std::pair<iterator, bool> emplace(std::string_view key, A&&... value);
    template <class... A>
    std::pair<iterator, bool> try_emplace(std::string_view key, A&&... value) {
        return emplace(key, std::forward<A>(value)...);
    }
    std::pair<iterator, bool> insert(value_type member);
    using BorrowedRun::erase;
    size_type erase(std::string_view key);

    friend bool operator==(const StrictJSONObject& a, const StrictJSONObject& b);

private:
    // Position for `key` and whether an equivalent key stands there.
    std::pair<std::size_t, bool> locate(std::string_view key) const;

    friend class StrictJSONParser;
};

// The elements of an array. Its interface is that of a vector.
class StrictJSONArray : public strict_json_detail::BorrowedRun<StrictJSONValue> {
public:
    using value_type = StrictJSONValue;
    using size_type = std::size_t;
    using iterator = StrictJSONValue*;
    using const_iterator = const StrictJSONValue*;
    using reference = StrictJSONValue&;
    using const_reference = const StrictJSONValue&;

    StrictJSONArray() noexcept = default;
    StrictJSONArray(std::initializer_list<StrictJSONValue> elements);
    template <std::input_iterator I>
    StrictJSONArray(I first, I last) {
        for (; first != last; ++first) items_.emplace_back(*first);
        sync();
    }
    StrictJSONArray(const StrictJSONArray& other);
    StrictJSONArray(StrictJSONArray&& other) noexcept;
    StrictJSONArray& operator=(const StrictJSONArray& other);
    StrictJSONArray& operator=(StrictJSONArray&& other) noexcept;
    ~StrictJSONArray();

    const StrictJSONValue& operator[](size_type i) const noexcept { return first_[i]; }
    StrictJSONValue& operator[](size_type i) {
        own();
        return items_[i];
    }
    const StrictJSONValue& at(size_type i) const;
    StrictJSONValue& at(size_type i);
    const StrictJSONValue& front() const noexcept { return first_[0]; }
    const StrictJSONValue& back() const noexcept { return first_[size_ - 1]; }
    StrictJSONValue& front() {
        own();
        return items_.front();
    }
    StrictJSONValue& back() {
        own();
        return items_.back();
    }

    void reserve(size_type count);
    void push_back(const StrictJSONValue& element);
    void push_back(StrictJSONValue&& element);
    template <class... A>
    StrictJSONValue& emplace_back(A&&... arguments);
    void pop_back();
    iterator insert(const_iterator position, StrictJSONValue element);
    void resize(size_type count);

    friend bool operator==(const StrictJSONArray& a, const StrictJSONArray& b);

private:
    friend class StrictJSONParser;
};

// ---------------------------------------------------------------------------------------------
// Templates of the containers, which need the complete value type.

template <class V>
std::pair<StrictJSONObject::iterator, bool> StrictJSONObject::insert_or_assign(std::string_view key, V&& value) {
    own();
    auto [position, found] = locate(key);
    if (found) {
        items_[position].second = StrictJSONValue(std::forward<V>(value));
        return {items_.data() + position, false};
    }
    items_.emplace(items_.begin() + static_cast<std::ptrdiff_t>(position), StrictJSONText(key), StrictJSONValue(std::forward<V>(value)));
    sync();
    return {items_.data() + position, true};
}

template <class... A>
std::pair<StrictJSONObject::iterator, bool> StrictJSONObject::emplace(std::string_view key, A&&... value) {
    own();
    auto [position, found] = locate(key);
    if (found) return {items_.data() + position, false};
    items_.emplace(items_.begin() + static_cast<std::ptrdiff_t>(position), StrictJSONText(key), StrictJSONValue(std::forward<A>(value)...));
    sync();
    return {items_.data() + position, true};
}

template <class... A>
StrictJSONValue& StrictJSONArray::emplace_back(A&&... arguments) {
    own();
    StrictJSONValue& added = items_.emplace_back(std::forward<A>(arguments)...);
    sync();
    return added;
}

}  // namespace vantle
