/*
 * Stores, orders, copies and compares parsed JSON texts, objects, arrays and values. Short texts
 * sit inside the text itself and longer ones on the heap, while containers hang off a counted
 * owner, so copying a container value shares its contents. Containers are read through first_ and
 * size_ but edited through the vector items_: a method that changes the vector calls own() first
 * and sync() afterwards. Lookup, insertion and object equality all rely on members standing in one
 * key order.
 */
#include "VantleDocuments/StrictJSONValue.h"

#include <algorithm>
#include <compare>
#include <cstring>
#include <iterator>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "VantleDocuments/StrictJSONScan.h"
#include "VantlePlatform/Text/Unicode.h"

namespace vantle {

using strict_json_detail::compareTexts;
using strict_json_detail::equivalentTexts;

namespace {

// The heap home of an object handed over by a caller. A value points at `object` and keeps the
// node as owner, so it is the node's lifetime that counts.
struct ObjectNode final : strict_json_detail::Shared {
    explicit ObjectNode(StrictJSONObject&& value) noexcept : object(std::move(value)) {}
    StrictJSONObject object;
};

struct ArrayNode final : strict_json_detail::Shared {
    explicit ArrayNode(StrictJSONArray&& value) noexcept : array(std::move(value)) {}
    StrictJSONArray array;
};

}  // namespace

// Two keys of which neither sorts before the other are the same key, so this order also decides
// what a duplicate is. StrictJSONObject::locate applies the same rule in its own code; change both
// together.
bool StrictJSONKeyOrder::operator()(std::string_view a, std::string_view b) const { return compareTexts(a, b) < 0; }

// ---------------------------------------------------------------------------------------------
// Text

void StrictJSONText::assign(std::string_view text, bool checked) {
    // size_ has 32 bits, so a longer text would lose its upper bits in the cast below. The refusal
    // comes before any field changes.
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("The JSON text is too long");
    size_ = static_cast<std::uint32_t>(text.size());
    checked_ = checked;
    if (text.size() <= nearCapacity) {
        mode_ = Mode::near;
        // An empty view may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!text.empty()) std::memcpy(rep_.near, text.data(), text.size());
    } else {
        char* copy = new char[text.size()];
        std::memcpy(copy, text.data(), text.size());
        // The earlier contents of rep_ are overwritten without being released, so the text must
        // not own a heap copy when assign runs.
        rep_.far = copy;
        mode_ = Mode::owned;
    }
}

StrictJSONText& StrictJSONText::operator=(const StrictJSONText& other) {
    if (this != &other) {
        // The copy is complete before this text changes, so a failed allocation leaves the old
        // text in place.
        StrictJSONText copy(other);
        *this = std::move(copy);
    }
    return *this;
}

StrictJSONText& StrictJSONText::operator=(StrictJSONText&& other) noexcept {
    if (this != &other) {
        release();
        rep_ = other.rep_;
        size_ = other.size_;
        mode_ = other.mode_;
        checked_ = other.checked_;
        // The source becomes an empty inline text, so that two texts never claim the same heap
        // copy.
        other.mode_ = Mode::near;
        other.size_ = 0;
    }
    return *this;
}

std::ostream& operator<<(std::ostream& stream, const StrictJSONText& text) { return stream << text.view(); }

// ---------------------------------------------------------------------------------------------
// Object

StrictJSONObject::StrictJSONObject(std::initializer_list<value_type> members) {
    items_.reserve(members.size());
    for (const auto& member : members) emplace(member.first.view(), member.second);
}

StrictJSONObject::StrictJSONObject(const StrictJSONObject& other) = default;
StrictJSONObject::StrictJSONObject(StrictJSONObject&& other) noexcept = default;
StrictJSONObject& StrictJSONObject::operator=(const StrictJSONObject& other) = default;
StrictJSONObject& StrictJSONObject::operator=(StrictJSONObject&& other) noexcept = default;
StrictJSONObject::~StrictJSONObject() = default;

// Finds the key's index, or the index where it would have to be inserted to keep the order. With
// members a, c, e: "c" gives {1, true}, "b" gives {1, false} and "f" gives {3, false}.
std::pair<std::size_t, bool> StrictJSONObject::locate(std::string_view key) const {
    if (size_ == 0) return {0, false};
    // The key's side of the ASCII test is asked once, not at every step of the search.
    const bool keyASCII = Unicode::isASCII(key);
    // Tells how the member stands to the key, not the reverse: less means the member sorts before
    // it.
    const auto compare = [&](std::string_view memberKey) {
        if (keyASCII && Unicode::isASCII(memberKey)) return memberKey.compare(key) <=> 0;
        return Unicode::compareNFCScalars(memberKey, key);
    };
    // Members are usually added in ascending order: try the end first.
    const std::strong_ordering last = compare(first_[size_ - 1].first.view());
    if (last < 0) return {size_, false};
    if (last == 0) return {size_ - 1, true};
    std::size_t low = 0;
    std::size_t high = size_ - 1;  // the last member is known to be greater
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (compare(first_[middle].first.view()) < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    // low cannot pass the last index, so this read stays in range. If the search ends on the last
    // member, the comparison is already known to be unequal.
    return {low, compare(first_[low].first.view()) == 0};
}

StrictJSONObject::const_iterator StrictJSONObject::find(std::string_view key) const {
    const auto [position, found] = locate(key);
    return found ? first_ + position : end();
}

StrictJSONObject::iterator StrictJSONObject::find(std::string_view key) {
    // The result points into items_ and can be written through, so own() has to come before the
    // search.
    own();
    const auto [position, found] = locate(key);
    return items_.data() + (found ? position : items_.size());
}

// For an absent key this is the first member sorting after it, or the end.
StrictJSONObject::const_iterator StrictJSONObject::lower_bound(std::string_view key) const { return first_ + locate(key).first; }

const StrictJSONValue& StrictJSONObject::at(std::string_view key) const {
    const auto found = find(key);
    if (found == end()) throw std::out_of_range("The JSON object has no such key");
    return found->second;
}

StrictJSONValue& StrictJSONObject::at(std::string_view key) {
    const auto found = find(key);
    if (found == end()) throw std::out_of_range("The JSON object has no such key");
    return found->second;
}

// A missing key is added, so even a plain read through this operator can grow the object; at()
// throws instead.
StrictJSONValue& StrictJSONObject::operator[](std::string_view key) { return emplace(key).first->second; }

std::pair<StrictJSONObject::iterator, bool> StrictJSONObject::insert(value_type member) {
    own();
    auto [position, found] = locate(member.first.view());
    // A duplicate key leaves the stored value as it was and drops the new member.
    if (found) return {items_.data() + position, false};
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position), std::move(member));
    sync();
    return {items_.data() + position, true};
}

StrictJSONObject::size_type StrictJSONObject::erase(std::string_view key) {
    own();
    auto [position, found] = locate(key);
    if (!found) return 0;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
    sync();
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Array

StrictJSONArray::StrictJSONArray(std::initializer_list<StrictJSONValue> elements) {
    items_.assign(elements.begin(), elements.end());
    sync();
}

StrictJSONArray::StrictJSONArray(const StrictJSONArray& other) = default;
StrictJSONArray::StrictJSONArray(StrictJSONArray&& other) noexcept = default;
StrictJSONArray& StrictJSONArray::operator=(const StrictJSONArray& other) = default;
StrictJSONArray& StrictJSONArray::operator=(StrictJSONArray&& other) noexcept = default;
StrictJSONArray::~StrictJSONArray() = default;

const StrictJSONValue& StrictJSONArray::at(size_type i) const {
    if (i >= size_) throw std::out_of_range("The JSON array has no such element");
    return first_[i];
}

StrictJSONValue& StrictJSONArray::at(size_type i) {
    if (i >= size_) throw std::out_of_range("The JSON array has no such element");
    own();
    return items_[i];
}

void StrictJSONArray::reserve(size_type count) {
    own();
    // Reserving can move the elements even though their number stays the same, hence the sync()
    // that follows.
    items_.reserve(count);
    sync();
}

void StrictJSONArray::push_back(const StrictJSONValue& element) { emplace_back(element); }
void StrictJSONArray::push_back(StrictJSONValue&& element) { emplace_back(std::move(element)); }

void StrictJSONArray::pop_back() {
    own();
    // The array must not be empty: the vector does not check.
    items_.pop_back();
    sync();
}

StrictJSONArray::iterator StrictJSONArray::insert(const_iterator position, StrictJSONValue element) {
    // The index is taken before own(), while `position` and first_ still refer to the same
    // storage.
    const auto index = position - first_;
    own();
    auto inserted = items_.insert(items_.begin() + index, std::move(element));
    sync();
    return &*inserted;
}

void StrictJSONArray::resize(size_type count) {
    own();
    items_.resize(count);
    sync();
}

// ---------------------------------------------------------------------------------------------
// Value

StrictJSONValue::StrictJSONValue(Object object) : kind_(Kind::object) {
    auto* node = new ObjectNode(std::move(object));
    ref_ = {&node->object, node};
    owning_ = true;
}

StrictJSONValue::StrictJSONValue(Array array) : kind_(Kind::array) {
    auto* node = new ArrayNode(std::move(array));
    ref_ = {&node->array, node};
    owning_ = true;
}

StrictJSONValue::StrictJSONValue(const StrictJSONValue& other) : kind_(Kind::null) { copyFrom(other); }

StrictJSONValue& StrictJSONValue::operator=(const StrictJSONValue& other) {
    if (this != &other) {
        // `other` may lie inside this value's own container, as when an array is replaced by one
        // of its elements. Copying it first keeps it alive through reset().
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

// Writes the payload without releasing an earlier one, so the target must hold nothing; the copy
// constructor therefore starts from null.
void StrictJSONValue::copyFrom(const StrictJSONValue& other) {
    switch (other.kind_) {
    case Kind::object:
    case Kind::array:
        ref_ = other.ref_;
        ref_.owner->retain();
        // The copy holds a counted reference whether or not `other` does, so it can outlive the
        // value it came from.
        owning_ = true;
        break;
    // No text lives in this storage yet, so it is constructed in place rather than assigned.
    case Kind::string: new (&text_) Text(other.text_); break;
    case Kind::integer: integer_ = other.integer_; break;
    case Kind::boolean: boolean_ = other.boolean_; break;
    case Kind::null: break;
    }
    // Set last, so that if copying the text throws, the kind does not announce a text that was
    // never built.
    kind_ = other.kind_;
}

bool operator==(const StrictJSONObject& x, const StrictJSONObject& y) {
    if (&x == &y) return true;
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
    // The form with both ends also compares lengths, so a shorter array does not equal a longer
    // one that begins with it.
    return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

bool operator==(const StrictJSONValue& a, const StrictJSONValue& b) {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
    case StrictJSONValue::Kind::object: return *a.object() == *b.object();
    case StrictJSONValue::Kind::array: return *a.array() == *b.array();
    // Texts with different bytes can be equal: an accented letter written as one code point
    // matches the base letter followed by its combining accent.
    case StrictJSONValue::Kind::string: return equivalentTexts(a.text_.view(), b.text_.view());
    case StrictJSONValue::Kind::integer: return a.integer_ == b.integer_;
    case StrictJSONValue::Kind::boolean: return a.boolean_ == b.boolean_;
    case StrictJSONValue::Kind::null: return true;
    }
    return false;
}

}  // namespace vantle
