#pragma once

// The recovery control folder and the rules its two documents share (the isolation lease and the
// finalization journal). The folder is "RecoveryControl/v2" in this user's protected state, where
// the person's other programs cannot reach: a lease decides whether the network transports run.
// Every step is taken by descriptor, never following a link, and is safe against a crash at any
// instant; anything this system did not write is refused, never adopted:
//   - the folder must be a directory (not a link) of the effective user with mode exactly 0700,
//     locked with a flock on its own descriptor, shared to read and exclusive to change;
//   - a document must be a regular file with a single link and a size within the store's limit;
//   - a document is strict canonical JSON carrying "authenticator", the unpadded base64url
//     HMAC-SHA256 (under the store's 32-byte key) of the same object without it;
//   - a document is written through a temporary file (created exclusively, 0600, fsynced),
//     renamed into place (replacing only on an update), the folder fsynced, and read back.
// Locks are taken in one order: the store's mutex, then the folder's flock.

#include "VantleDocuments/StrictJSON.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Files/ControlFolder.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

class RecoveryControlDirectory {
public:
    // How one store refuses: functions that throw its "unavailable", "invalid" and "already"
    // errors. A function that returned instead would end the process rather than go on.
    struct Refusals {
        void (*throwUnavailable)();
        void (*throwInvalid)();
        void (*throwAlready)();

        [[noreturn]] void unavailable() const { refuse(throwUnavailable); }
        [[noreturn]] void invalid() const { refuse(throwInvalid); }
        [[noreturn]] void already() const { refuse(throwAlready); }

    private:
        [[noreturn]] static void refuse(void (*thrower)()) {
            thrower();
            std::terminate();
        }
    };
    struct Parameters {
        std::string_view documentName;
        std::size_t maximumBytes;
        std::string_view temporaryPrefix;
        std::string_view schemaVersion;
        Refusals refusals;
    };

    // The folder's parent in the protected state, and its own name there.
    static constexpr std::string_view parentName = "RecoveryControl";
    static constexpr std::string_view folderName = "v2";

    // Where the folder is, for reports and tests; never opened by this path.
    static std::filesystem::path rootPath();

    // The key must be 32 bytes, else the store's unavailable. Nothing on disk is touched.
    RecoveryControlDirectory(Parameters parameters, SecretBytes authenticationKey);

    const SecretBytes& authenticationKey() const noexcept { return key_; }
    std::filesystem::path documentPath() const { return rootPath() / std::string(parameters_.documentName); }

    // The open, locked folder of one operation, with the document's reading and writing.
    class Session {
    public:
        bool documentExists() const;
        // The document's bytes (the store's invalid case for anything but a safe file), then its
        // authenticated object (the store's invalid case for any fault).
        StrictJSONValue readDocument(std::initializer_list<std::string_view> keys) const;
        // Writes the document (authenticated here) through a temporary file: create-only (the
        // store's already case when the name is taken) or replacing.
        void writeDocument(StrictJSONObject unsignedObject, bool replacing) const;
        // Unlinks the document and fsyncs the folder.
        void removeDocument() const;

    private:
        friend class RecoveryControlDirectory;
        Session(const RecoveryControlDirectory& owner, ControlFolder folder, bool exclusive);
        const RecoveryControlDirectory& owner_;
        ControlFolder folder_;
        ControlFolder::Lock lock_;
    };

    // The read sequence: nothing when the folder is missing; otherwise the folder checked and
    // locked shared, then `body` (the store's mutex held throughout).
    template <class T>
    std::optional<T> read(const std::function<std::optional<T>(const Session&)>& body) const {
        std::lock_guard guard(mutex_);
        std::optional<ControlFolder> folder = openExisting();
        if (!folder) return std::nullopt;
        const Session session(*this, std::move(*folder), false);
        return body(session);
    }
    // The update and remove sequences: the folder must exist (else unavailable), checked and
    // locked exclusive.
    template <class T>
    T change(const std::function<T(const Session&)>& body) const {
        std::lock_guard guard(mutex_);
        std::optional<ControlFolder> folder = openExisting();
        if (!folder) parameters_.refusals.unavailable();
        const Session session(*this, std::move(*folder), true);
        return body(session);
    }
    // The create sequence: the folder made (0700) when missing, checked and locked exclusive.
    template <class T>
    T create(const std::function<T(const Session&)>& body) const {
        std::lock_guard guard(mutex_);
        const Session session(*this, openOrMake(), true);
        return body(session);
    }

    // The authenticated canonical bytes of an object, and the object of such bytes (the store's
    // invalid case for any fault: size, form, key set, schema label, authenticator).
    Bytes encode(StrictJSONObject unsignedObject) const;
    StrictJSONValue decode(ByteView bytes, std::initializer_list<std::string_view> keys) const;

private:
    std::optional<ControlFolder> openExisting() const;
    ControlFolder openOrMake() const;
    void requirePrivate(const ControlFolder& folder) const;

    Parameters parameters_;
    SecretBytes key_;
    mutable std::mutex mutex_;
};

}  // namespace vantle
