#pragma once

// An id that cannot be mistaken for another kind of id: a group id, a device's key id and a relay
// envelope id are all texts on the wire, and a function that takes two of them would take them
// swapped without a word. Each kind is its own type, made only explicitly from its text and read
// back with value(); ids of one kind compare and hash as their texts.

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace vantle {

template <class Kind>
class StrongId {
public:
    StrongId() = default;
    explicit StrongId(std::string value) : value_(std::move(value)) {}

    const std::string& value() const noexcept { return value_; }

    friend bool operator==(const StrongId&, const StrongId&) = default;
    friend std::strong_ordering operator<=>(const StrongId&, const StrongId&) = default;

private:
    std::string value_;
};

// The id of a group of devices.
using GroupId = StrongId<struct GroupIdKind>;
// A device's signing key id ("devkey_…").
using DeviceKeyId = StrongId<struct DeviceKeyIdKind>;
// The id under which the relay stored an envelope.
using EnvelopeId = StrongId<struct EnvelopeIdKind>;

}  // namespace vantle

template <class Kind>
struct std::hash<vantle::StrongId<Kind>> {
    std::size_t operator()(const vantle::StrongId<Kind>& id) const noexcept { return std::hash<std::string>()(id.value()); }
};
