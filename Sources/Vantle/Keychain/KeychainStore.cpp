/*
 * Keeps text credentials by account under one service, in one of two backends fixed at
 * construction: the custody values or the protected item store. Each operation branches on that
 * choice first. Item-store calls mostly run inside a wrapper that turns their failures into
 * KeychainError, while whatever custody throws passes through unchanged. Text is checked for valid
 * UTF-8 when it is read back.
 */
#include "Vantle/Keychain/KeychainStore.h"

#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantlePlatform/Text/Unicode.h"

namespace vantle {

// Item-store codes are copied into KeychainError unchanged, so a caller comparing with
// decodeStatus relies on both constants being equal; changing just one stops the build.
static_assert(KeychainError::decodeStatus == KeychainItems::statusDecode);

namespace {

// The item store's own wording wins for a status it knows; otherwise code 7 would read "Key store
// error 7".
std::string sentenceFor(KeychainError::Case c, std::int32_t code) {
    switch (c) {
    case KeychainError::Case::status: {
        if (auto message = KeychainItems::statusMessage(code)) return *message;
        return "Key store error " + std::to_string(code);
    }
    case KeychainError::Case::alreadyExists: return "The credential already exists";
    case KeychainError::Case::missing: return "The credential no longer exists";
    case KeychainError::Case::invalidEncoding: return "The stored credential is not valid UTF-8 text";
    }
    return "Key store error " + std::to_string(code);
}

// Runs one item-store call and reports its failures as Keychain result codes.
template <class Body>
auto itemCall(Body&& body) -> decltype(body()) {
    // The order of the handlers matters: item-store errors keep their code, KeychainError passes
    // through, and only then is any other Error reduced to statusNotAvailable. Exceptions outside
    // that family, such as std::bad_alloc, are not translated.
    try {
        return body();
    } catch (const KeychainItemsError& error) {
        throw KeychainError::status(error.status());
    } catch (const KeychainError&) {
        // Closures throw alreadyExists and missing themselves; this keeps their case from being
        // flattened into a status by the next handler.
        throw;
    } catch (const Error&) {
        throw KeychainError::status(KeychainItems::statusNotAvailable);
    }
}

// Takes the bytes over and hands the same ones back, so checking makes no further copy of the
// secret.
SecretBytes requireText(SecretBytes bytes) {
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!Unicode::isValidUTF8(view)) throw KeychainError::invalidEncoding();
    return bytes;
}

}  // namespace

KeychainError::KeychainError(Case c, std::int32_t code) : CaseDetailError(c, sentenceFor(c, code), code) {}

KeychainError KeychainError::status(std::int32_t code) { return KeychainError(Case::status, code); }
KeychainError KeychainError::alreadyExists() { return KeychainError(Case::alreadyExists, 0); }
KeychainError KeychainError::missing() { return KeychainError(Case::missing, 0); }
KeychainError KeychainError::invalidEncoding() { return KeychainError(Case::invalidEncoding, 0); }

std::optional<std::string> KeychainError::storeMessage(std::int32_t code) { return KeychainItems::statusMessage(code); }

KeychainStore::KeychainStore(std::string service, KeychainBackend backend, std::shared_ptr<KeychainCustodyValues> custody,
                             std::shared_ptr<KeychainItems> items)
    : service_(std::move(service)), backend_(backend), custody_(std::move(custody)), items_(std::move(items)) {
    // Only the item store has a default. A custody-backed store built without custody values still
    // constructs, and throws statusNotAvailable at its first use.
    if (backend_ == KeychainBackend::dataProtection && !items_) items_ = std::make_shared<KeychainItems>();
}

// The two routings agree on provisioned (item store) and privatelySigned (custody). They differ
// only for neither: brokerWhenPrivatelySigned sends it to the item store, directWhenProvisioned to
// custody.
KeychainBackend KeychainStore::backendFor(DeviceIdentityStoragePosture posture, KeychainRouting routing) noexcept {
    switch (routing) {
    case KeychainRouting::brokerWhenPrivatelySigned:
        return posture == DeviceIdentityStoragePosture::privatelySigned ? KeychainBackend::loginKeychain : KeychainBackend::dataProtection;
    case KeychainRouting::directWhenProvisioned:
        return posture == DeviceIdentityStoragePosture::provisioned ? KeychainBackend::dataProtection : KeychainBackend::loginKeychain;
    }
    // Not reached; the broker is the backend that keeps a value out of the open store.
    return KeychainBackend::loginKeychain;
}

KeychainItems& KeychainStore::items() {
    if (!items_) throw KeychainError::status(KeychainItems::statusNotAvailable);
    return *items_;
}

KeychainCustodyValues& KeychainStore::custody() {
    if (!custody_) throw KeychainError::status(KeychainItems::statusNotAvailable);
    return *custody_;
}

std::optional<SecretBytes> KeychainStore::value(std::string_view account) {
    std::optional<SecretBytes> bytes;
    if (backend_ == KeychainBackend::loginKeychain) {
        bytes = custody().read(service_, account);
    } else {
        bytes = itemCall([&] { return items().data(service_, account); });
    }
    // An absent credential is an empty result, not an error; only bytes that were found go through
    // the text check.
    if (!bytes) return std::nullopt;
    return requireText(std::move(*bytes));
}

void KeychainStore::set(std::string_view value, std::string_view account) {
    if (backend_ == KeychainBackend::loginKeychain) {
        custody().upsert(viewOf(value), service_, account);
        return;
    }
    itemCall([&] {
        try {
            items().update(service_, account, viewOf(value));
        } catch (const KeychainItemsError& error) {
            // Only a missing item leads to an add. Any other failure of the update goes on to
            // itemCall and reaches the caller as a status.
            if (error.kind() != KeychainItemsError::Case::itemNotFound) throw;
            items().add(service_, account, viewOf(value));
        }
    });
}

// Never overwrites. The add itself detects the duplicate, so there is no separate existence check
// for another process to slip in behind.
void KeychainStore::create(std::string_view value, std::string_view account) {
    if (backend_ == KeychainBackend::loginKeychain) {
        if (!custody().create(viewOf(value), service_, account)) throw KeychainError::alreadyExists();
        return;
    }
    itemCall([&] {
        try {
            items().add(service_, account, viewOf(value));
        } catch (const KeychainItemsError& error) {
            if (error.kind() == KeychainItemsError::Case::duplicateItem) throw KeychainError::alreadyExists();
            throw;
        }
    });
}

// The counterpart of create: it changes an existing credential and never makes one, so a
// credential removed in the meantime stays removed and the caller gets missing.
void KeychainStore::replace(std::string_view value, std::string_view account) {
    if (backend_ == KeychainBackend::loginKeychain) {
        if (!custody().replace(viewOf(value), service_, account)) throw KeychainError::missing();
        return;
    }
    itemCall([&] {
        try {
            items().update(service_, account, viewOf(value));
        } catch (const KeychainItemsError& error) {
            if (error.kind() == KeychainItemsError::Case::itemNotFound) throw KeychainError::missing();
            throw;
        }
    });
}

// The backend's result is dropped, so the caller is not told whether there was anything to remove.
void KeychainStore::remove(std::string_view account) {
    if (backend_ == KeychainBackend::loginKeychain) {
        (void)custody().remove(service_, account);
        return;
    }
    itemCall([&] { (void)items().remove(service_, account); });
}

std::set<std::string> KeychainStore::accounts() {
    std::set<std::string> names;
    if (backend_ == KeychainBackend::loginKeychain) {
        for (auto& account : custody().accounts(service_)) names.insert(std::move(account));
        return names;
    }
    // A damaged item names no account; reading it by its account reports it.
    for (auto& item : itemCall([&] { return items().allAttributes(service_); }).items) names.insert(std::move(item.account));
    return names;
}

// Does not look at the text, so this can be true for an account whose value then throws
// invalidEncoding.
bool KeychainStore::exists(std::string_view account) {
    if (backend_ == KeychainBackend::loginKeychain) return custody().exists(service_, account);
    return itemCall([&] { return items().exists(service_, account); });
}

std::optional<std::chrono::sys_seconds> KeychainStore::lastModified(std::string_view account) {
    // Custody offers no date here, so an empty result does not mean that the credential is absent.
    if (backend_ == KeychainBackend::loginKeychain) return std::nullopt;
    // The store keeps no dates of its own; its item file's time is when the item last changed.
    auto file = FileStatus::ofEntry(items().itemPath(service_, account));
    // Anything but a regular file at the item's path counts as having no date.
    if (!file || !file->isRegular()) return std::nullopt;
    return std::chrono::sys_seconds(std::chrono::seconds(file->modified.seconds));
}

// Proves the backend works by a full round trip of a probe value through the same set, value and
// remove that real credentials use. It overwrites and then deletes preflightAccount, so no real
// credential may be kept under that name.
void KeychainStore::preflight() {
    std::exception_ptr failure;
    try {
        set(preflightValue, preflightAccount);
        auto readBack = value(preflightAccount);
        // A write that appears to succeed is not enough: a missing or different value on reading
        // back also counts as unavailable.
        const bool available = readBack && readBack->equals(viewOf(preflightValue));
        if (!available) throw KeychainError::status(KeychainItems::statusNotAvailable);
    } catch (...) {
        failure = std::current_exception();
    }
    // The probe never stays behind, whatever failed; a failure to delete it is not the news.
    try {
        remove(preflightAccount);
    } catch (...) {
    }
    // Rethrown only after the clean-up, so the caller sees the first failure; when the round trip
    // succeeded this is null and the call returns normally.
    if (failure) std::rethrow_exception(failure);
}

}  // namespace vantle
