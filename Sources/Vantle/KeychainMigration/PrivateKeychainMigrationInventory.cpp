/*
 * Turns (service, account, value) items into a sealed message, opens such a message again, and
 * puts received items into a store once a keyed proof agrees. One canonical order underlies the
 * encoding, the proof and the check on decoding. The selector table decides which pairs may cross,
 * and encoding and decoding both refuse the rest. Sending runs from encodeWire inside sealWire;
 * receiving runs from openWire through decodeWire to installTransferred, which compares the proof
 * from authentication under the same 32-byte key.
 */
#include "Vantle/KeychainMigration/PrivateKeychainMigrationInventory.h"

#include "Vantle/Keychain/KeychainStore.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantlePlatform/Crypto/ChaCha20Poly1305.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Hmac.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/FolderHandle.h"
#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantlePlatform/Text/Unicode.h"

#include <algorithm>
#include <cerrno>
#include <set>

namespace vantle::PrivateKeychainMigrationInventory {

namespace {

using Case = PrivateKeychainMigrationError::Case;
using Items = PrivateKeychainMigrationItems;

[[noreturn]] void refuse(Case c) { throw PrivateKeychainMigrationError(c); }

constexpr std::string_view magic = "VTM1";
// Fixed texts bound into the seal and the proof, the same at both ends.
constexpr std::string_view wireLabel = "vantle private item migration wire v1\n";
constexpr std::string_view proofLabel = "vantle private item migration proof v1\n";
constexpr std::string_view deviceService = "brassfield.vantle.local-device-identity";
constexpr std::string_view deviceAccount = "v1";
constexpr std::int32_t writeFailureCode = -25291;

ByteView viewOfText(std::string_view text) { return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

// 1 to 4096 bytes, no character below 0x20 and no 0x7f.
bool isValidName(std::string_view text) {
    if (text.empty() || text.size() > largestNameBytes) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

bool isValidValue(const SecretBytes& value) { return !value.empty() && value.size() <= largestValueBytes; }

// Unsigned byte order, a proper prefix first.
bool byteLess(std::string_view a, std::string_view b) {
    // Plain char may be signed, and then byte 0xc3 would sort before 'a'; the cast puts it after,
    // so the order does not depend on the platform.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
}

// Most significant byte first: 258 is appended as 00 00 01 02.
void appendUInt32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendField(Bytes& out, ByteView field) {
    if (field.size() > 0xffffffffu) refuse(Case::invalidItem);
    appendUInt32(out, static_cast<std::uint32_t>(field.size()));
    out.insert(out.end(), field.begin(), field.end());
}

// The length before each field keeps the boundaries in the bytes: ("ab", "c") and ("a", "bc")
// encode differently, which the proof relies on too.
void appendItem(Bytes& out, const PrivateKeychainMigrationItem& item) {
    appendField(out, viewOfText(item.service));
    appendField(out, viewOfText(item.account));
    appendField(out, item.value.exposedView());
}

// Expects offset to be at most the wire's size, since the unsigned subtraction would wrap
// otherwise.
std::uint32_t readUInt32(ByteView wire, std::size_t& offset) {
    if (wire.size() - offset < 4) refuse(Case::protocolFailure);
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | wire[offset + static_cast<std::size_t>(i)];
    offset += 4;
    return value;
}

ByteView readField(ByteView wire, std::size_t& offset, std::size_t maximum) {
    const std::uint32_t length = readUInt32(wire, offset);
    // Comparing with the bytes left, instead of adding length to offset, cannot overflow: with 10
    // bytes left, a length of 11 is refused before the subspan is taken.
    if (length == 0 || length > maximum || length > wire.size() - offset) refuse(Case::invalidItem);
    const ByteView field = wire.subspan(offset, length);
    offset += length;
    return field;
}

// Works on a clone so that the caller keeps its key: installTransferred needs the same one for two
// proofs.
HmacKey proofKey(const SecretBytes& key) { return HmacKey(key.clone()); }

void requireChallenge(const SecretBytes& key) {
    if (key.size() != challengeBytes) refuse(Case::invalidChallenge);
}

}  // namespace

// Built on the first call and then kept. The last two rows share one destination, so a list
// holding both after mapping has a repeated pair, which canonicalize refuses even when the values
// are equal.
const std::vector<Selector>& selectors() {
    static const std::vector<Selector> table = [] {
        std::set<std::string> operatorAccounts;
        for (const auto& credential : OperatorCredentialCatalog::all()) operatorAccounts.insert(credential.account);
        const std::string device(deviceService);
        return std::vector<Selector>{
            {"brassfield.quillmark.drafts", std::nullopt, "brassfield.quillmark.drafts", std::nullopt},
            {std::string(OperatorCredentialCatalog::service), operatorAccounts, std::string(OperatorCredentialCatalog::service),
             std::nullopt},
            {"brassfield.vantle.human-access-policy", std::set<std::string>{"policy-v1"}, "brassfield.vantle.human-access-policy",
             std::nullopt},
            {"brassfield.quillmark.register", std::set<std::string>{"fingerprint-salt"}, "brassfield.quillmark.register", std::nullopt},
            // The device key of the earlier product name moves onto the current service.
            {"brassfield.quillmark.device-identity", std::set<std::string>{"v1"}, device, std::string(deviceAccount)},
            {device, std::set<std::string>{"v1"}, device, std::string(deviceAccount)},
        };
    }();
    return table;
}

std::string Selector::destinationAccountOf(const std::string& account) const { return fixedDestinationAccount.value_or(account); }

Items canonicalize(Items items) {
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        if (a.service != b.service) return byteLess(a.service, b.service);
        return byteLess(a.account, b.account);
    });
    if (items.size() > largestItemCount) refuse(Case::invalidItem);
    for (const auto& item : items)
        if (!isValidName(item.service) || !isValidName(item.account) || !isValidValue(item.value)) refuse(Case::invalidItem);
    // Sorting has put equal pairs side by side, so comparing each item with the one before it
    // finds a repeat anywhere in the list.
    for (std::size_t i = 1; i < items.size(); ++i)
        if (items[i].service == items[i - 1].service && items[i].account == items[i - 1].account) refuse(Case::duplicateItem);
    return items;
}

namespace {

// A copy of the items, each value cloned, in canonical order; refused as canonicalize refuses.
Items canonicalCopy(const Items& given) {
    Items items;
    for (const auto& item : given) items.push_back(item.clone());
    return canonicalize(std::move(items));
}

}  // namespace

// A service may match several rows, so a row whose accounts do not fit only leads on to the next.
// The account is held against the allowed source accounts, which serves for destinations because
// the rows with a fixed destination account allow just that same account. A new row has to keep
// this, or encodeWire and decodeWire would refuse its items.
bool isControlledDestination(std::string_view service, std::string_view account) {
    for (const auto& selector : selectors()) {
        if (selector.destinationService != service) continue;
        if (!selector.allowedAccounts || selector.allowedAccounts->contains(std::string(account))) return true;
    }
    return false;
}

std::optional<SecretBytes> readTenantDeviceFile(const std::filesystem::path& file) {
    // Cleared first so that an ENOENT left by an earlier call cannot make another failure look
    // like a missing file.
    errno = 0;
    const auto status = FileStatus::ofEntry(file);
    if (!status) {
        if (errno == ENOENT) return std::nullopt;
        refuse(Case::invalidItem);
    }
    const uid_t self = ProcessIdentity::effectiveUser();
    const auto folder = FileStatus::ofEntry(file.parent_path());
    // 077 masks the group and other bits: 0700 passes, while 0750 leaves 050 and is refused.
    if (!folder || !folder->isDirectory() || folder->owner != self || (folder->permissions & 077) != 0) refuse(Case::invalidItem);
    if (!status->isRegular() || status->owner != self || status->linkCount != 1 || (status->permissions & 07777) != 0600 ||
        status->size != 32)
        refuse(Case::invalidItem);
    FileDescriptor input = FolderHandle::openForReading(file);
    if (!input.isOpen()) refuse(Case::invalidItem);
    // The checks above were made on the path; comparing the open descriptor with them refuses a
    // file that took its place in between.
    const auto opened = FileStatus::ofDescriptor(input.get());
    if (!opened || !opened->isSameFile(*status) || opened->size != status->size) refuse(Case::invalidItem);
    // One byte more than a key, so a file that has grown since its size was taken yields 33 and is
    // refused. A short read goes round the loop again; an early end leaves total under 32.
    SecretBytes key(33);
    std::size_t total = 0;
    while (total < key.size()) {
        const ssize_t got = input.readSome(key.data() + total, key.size() - total);
        if (got < 0) refuse(Case::invalidItem);
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    if (total != 32) refuse(Case::invalidItem);
    return SecretBytes(key.exposedView().first(32));
}

Items readTenantDeviceItems(const std::filesystem::path& file) {
    Items items;
    if (auto key = readTenantDeviceFile(file)) items.push_back({std::string(deviceService), std::string(deviceAccount), std::move(*key)});
    return items;
}

Bytes encodeWire(const Items& given) {
    const Items items = canonicalCopy(given);
    Bytes wire(magic.begin(), magic.end());
    appendUInt32(wire, static_cast<std::uint32_t>(items.size()));
    for (const auto& item : items) {
        if (!isControlledDestination(item.service, item.account)) refuse(Case::invalidItem);
        appendItem(wire, item);
        // Checked after each item, so an oversized list stops at most one item past the limit
        // instead of being built in full.
        if (wire.size() > largestPlainWire) refuse(Case::invalidItem);
    }
    return wire;
}

Items decodeWire(ByteView wire) {
    // 8 bytes are the magic and the count, the whole wire of an empty list. Testing the size first
    // also keeps the comparison inside the buffer.
    if (wire.size() < 8 || wire.size() > largestPlainWire || !std::equal(magic.begin(), magic.end(), wire.begin()))
        refuse(Case::protocolFailure);
    std::size_t offset = magic.size();
    const std::uint32_t count = readUInt32(wire, offset);
    if (count > largestItemCount) refuse(Case::invalidItem);
    Items items;
    for (std::uint32_t i = 0; i < count; ++i) {
        const ByteView service = readField(wire, offset, largestNameBytes);
        const ByteView account = readField(wire, offset, largestNameBytes);
        const ByteView value = readField(wire, offset, largestValueBytes);
        std::string serviceText(service.begin(), service.end());
        std::string accountText(account.begin(), account.end());
        if (!Unicode::isValidUTF8(serviceText) || !Unicode::isValidUTF8(accountText) || !isControlledDestination(serviceText, accountText))
            refuse(Case::invalidItem);
        items.push_back({std::move(serviceText), std::move(accountText), SecretBytes(value)});
    }
    if (offset != wire.size()) refuse(Case::protocolFailure);
    // Sorting a canonical list again changes nothing, so a difference means the wire's order was
    // not canonical. A repeated pair is refused within canonicalCopy as duplicateItem.
    if (canonicalCopy(items) != items) refuse(Case::protocolFailure);
    return items;
}

// Refusals raised inside keep their own case; other standard exceptions, such as one from the
// cipher, become protocolFailure. openWire follows the same rule.
Bytes sealWire(const Items& items, const SecretBytes& key) {
    requireChallenge(key);
    try {
        Bytes plainBytes = encodeWire(items);
        const SecretBytes plain = SecretBytes::adopt(plainBytes);
        Bytes sealed = ChaCha20Poly1305::seal(plain.exposedView(), key, viewOfText(wireLabel));
        if (sealed.size() > largestSealedWire) refuse(Case::invalidItem);
        return sealed;
    } catch (const PrivateKeychainMigrationError&) {
        throw;
    } catch (const std::exception&) {
        refuse(Case::protocolFailure);
    }
}

Items openWire(ByteView sealed, const SecretBytes& key) {
    if (key.size() != challengeBytes || sealed.empty() || sealed.size() > largestSealedWire) refuse(Case::invalidChallenge);
    try {
        const SecretBytes plain = ChaCha20Poly1305::open(sealed, key, viewOfText(wireLabel));
        return decodeWire(plain.exposedView());
    } catch (const PrivateKeychainMigrationError&) {
        throw;
    } catch (const std::exception&) {
        refuse(Case::protocolFailure);
    }
}

// Sorts first, so the order of the given items does not affect the proof. The 32 digest bytes
// become 64 digits.
std::string authentication(const Items& given, const SecretBytes& key) {
    requireChallenge(key);
    const Items items = canonicalCopy(given);
    Bytes proved(proofLabel.begin(), proofLabel.end());
    for (const auto& item : items) appendItem(proved, item);
    const SecretBytes input = SecretBytes::adopt(proved);
    const Sha256Digest code = HmacSha256::authenticationCode(input.exposedView(), proofKey(key));
    return Hex::encode(ByteView(code.data(), code.size()));
}

// The first proof check stands before any write, so a wrong proof leaves the store untouched. A
// mismatch found later leaves the items already created in place, and a new run accepts them as
// equal.
void installTransferred(const Items& given, std::string_view expectedProof, const SecretBytes& key, KeychainCustodyValues& store) {
    try {
        Items items = canonicalCopy(given);
        if (authentication(items, key) != expectedProof) refuse(Case::migrationMismatch);
        for (const auto& item : items) {
            if (auto present = store.read(item.service, item.account)) {
                if (!present->equals(item.value)) refuse(Case::migrationMismatch);
                continue;
            }
            if (store.create(item.value.exposedView(), item.service, item.account)) continue;
            // Made in between (a run cut short and started again): the same value is accepted.
            const auto raced = store.read(item.service, item.account);
            if (!raced || !raced->equals(item.value)) refuse(Case::migrationMismatch);
        }
        // A separate pass after the last write, so that the second proof covers the values the
        // store gives back, not those handed to it.
        Items readBack;
        for (const auto& item : items) {
            auto value = store.read(item.service, item.account);
            if (!value) refuse(Case::migrationMismatch);
            readBack.push_back({item.service, item.account, std::move(*value)});
        }
        if (authentication(readBack, key) != expectedProof) refuse(Case::migrationMismatch);
    } catch (const PrivateKeychainMigrationError&) {
        throw;
    } catch (const std::exception&) {
        // Failed reads end here as well as failed writes, since both run inside the same try
        // block.
        throw PrivateKeychainMigrationError(Case::keychainWriteFailed, writeFailureCode);
    }
}

}  // namespace vantle::PrivateKeychainMigrationInventory
