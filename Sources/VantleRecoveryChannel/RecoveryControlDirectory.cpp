/*
 * Keeps one authenticated JSON document in a private folder beneath a protected parent, and
 * reports trouble through the refusals given in its parameters. The folder is opened or made and
 * checked to be private; a session then takes it over and locks it before touching the document.
 * Writing adds an authenticator computed with the key, and reading refuses a document whose
 * authenticator does not match. The refusal calls must never return, as the code after them relies
 * on that.
 */
#include "VantleRecoveryChannel/RecoveryControlDirectory.h"

#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Crypto/Uuid.h"

#include <cerrno>
#include "VantleRecoveryChannel/RecoveryChannelDocuments.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

namespace vantle {

namespace {

constexpr std::string_view controlParent = RecoveryControlDirectory::parentName;
constexpr std::string_view controlName = RecoveryControlDirectory::folderName;
constexpr std::size_t controlKeyBytes = 32;

}  // namespace

std::filesystem::path RecoveryControlDirectory::rootPath() { return ProtectedFolder::pathOf(controlParent) / std::string(controlName); }

RecoveryControlDirectory::RecoveryControlDirectory(Parameters parameters, SecretBytes authenticationKey)
    : parameters_(parameters), key_(std::move(authenticationKey)) {
    // Tests the member, since the argument has already been moved from. Past this point every
    // instance holds a key of 32 bytes.
    if (key_.size() != controlKeyBytes) parameters_.refusals.unavailable();
}

void RecoveryControlDirectory::requirePrivate(const ControlFolder& folder) const {
    // Starts as false, so a folder whose state cannot be read is treated like one that is not
    // private.
    bool isPrivate = false;
    try {
        isPrivate = folder.isPrivate();
    } catch (const SystemError&) {
    }
    // A folder of another owner or mode is left as it is: nothing in it is trusted or changed.
    if (!isPrivate) parameters_.refusals.unavailable();
}

std::optional<ControlFolder> RecoveryControlDirectory::openExisting() const {
    // This stands outside the try, so an error from opening the parent reaches the caller
    // unchanged and not as a refusal.
    const ProtectedFolder parent = ProtectedFolder::open(std::string(controlParent));
    std::optional<ControlFolder> folder;
    try {
        folder = ControlFolder::openIfExists(parent.descriptor(), controlName, rootPath());
    } catch (const SystemError&) {
        // A link or a file in the folder's place.
        parameters_.refusals.unavailable();
    }
    if (folder) requirePrivate(*folder);
    // Empty when there is no folder yet. That is not a refusal, so a caller can tell "nothing
    // stored" from a folder that was turned down.
    return folder;
}

ControlFolder RecoveryControlDirectory::openOrMake() const {
    const ProtectedFolder parent = ProtectedFolder::open(std::string(controlParent));
    const std::optional<FileStatus> existing = parent.files().entry(controlName);
    if (existing && !existing->isDirectory()) parameters_.refusals.unavailable();
    // A failure to make the folder is the platform's error, passed on as it is.
    ControlFolder folder = ControlFolder::openOrMake(parent.descriptor(), controlName, rootPath());
    // Only a folder made by this call gets its mode set, because a mode given at creation can be
    // narrowed by the umask. An existing folder is only judged, by requirePrivate below.
    if (folder.made()) {
        try {
            folder.setMode(0700);
        } catch (const SystemError&) {
            parameters_.refusals.unavailable();
        }
    }
    requirePrivate(folder);
    return folder;
}

// The lock is taken on folder_, not on the parameter, which has been moved from by then. folder_
// must therefore be declared before lock_, as members are initialised in declaration order. The
// lambda is there so that a failed lock can become a refusal within the initialiser.
RecoveryControlDirectory::Session::Session(const RecoveryControlDirectory& owner, ControlFolder folder, bool exclusive)
    : owner_(owner), folder_(std::move(folder)), lock_([&] {
          try {
              return folder_.lock(exclusive);
          } catch (const SystemError&) {
              owner.parameters_.refusals.unavailable();
          }
      }()) {}

// Tells only whether an entry of that name is there, not whether it would pass decode.
bool RecoveryControlDirectory::Session::documentExists() const {
    try {
        return folder_.entry(owner_.parameters_.documentName).has_value();
    } catch (const SystemError&) {
        owner_.parameters_.refusals.unavailable();
    }
}

StrictJSONValue RecoveryControlDirectory::Session::readDocument(std::initializer_list<std::string_view> keys) const {
    const std::optional<Bytes> bytes = folder_.readDocument(owner_.parameters_.documentName, owner_.parameters_.maximumBytes);
    // A missing document counts as invalid here, so a caller for whom absence is normal should ask
    // documentExists first.
    if (!bytes) owner_.parameters_.refusals.invalid();
    return owner_.decode(*bytes, keys);
}

// The document is written in full under a temporary name and then put in place, so its final name
// never stands for a half-written file. With `replacing` false, a document that is already there
// is kept and reported through already().
void RecoveryControlDirectory::Session::writeDocument(StrictJSONObject unsignedObject, bool replacing) const {
    const Parameters& parameters = owner_.parameters_;
    const Bytes bytes = owner_.encode(std::move(unsignedObject));
    // A random part in each name keeps a leftover from an interrupted write from standing in the
    // way of the next one.
    const std::string temporary = std::string(parameters.temporaryPrefix) + Uuid::random() + ".tmp";
    try {
        folder_.writeTemporary(temporary, bytes);
    } catch (const SystemError&) {
        parameters.refusals.unavailable();
    }
    try {
        folder_.place(temporary, parameters.documentName, replacing);
    } catch (const SystemError& error) {
        // The temporary file has to go before the refusal, which leaves the function at once.
        folder_.removeQuietly(temporary);
        // EEXIST means "already there" only when no replacement was asked for; otherwise it is
        // reported as unavailable like other errors.
        if (!replacing && error.errorNumber() == EEXIST) parameters.refusals.already();
        parameters.refusals.unavailable();
    }
    // After the rename the new document stays whatever follows; a failure is still reported.
    try {
        folder_.synchronise();
    } catch (const SystemError&) {
        parameters.refusals.unavailable();
    }
    // Compares what is now stored with the exact bytes encoded above. A document that cannot be
    // found again is invalid; one with other content is unavailable.
    const std::optional<Bytes> readBack = folder_.readDocument(parameters.documentName, parameters.maximumBytes);
    if (!readBack) parameters.refusals.invalid();
    if (*readBack != bytes) parameters.refusals.unavailable();
}

// A refusal does not prove that the document is still there: the removal may have worked and only
// the synchronise step failed.
void RecoveryControlDirectory::Session::removeDocument() const {
    try {
        folder_.remove(owner_.parameters_.documentName);
        folder_.synchronise();
    } catch (const SystemError&) {
        owner_.parameters_.refusals.unavailable();
    }
}

// The object must not yet hold an "authenticator" member. The code covers the canonical bytes of
// all the other members, and decode takes that member out again before it checks. The first
// canonical call works on a copy because the object is still needed for the second.
Bytes RecoveryControlDirectory::encode(StrictJSONObject unsignedObject) const {
    const Bytes unsignedBytes = RecoveryChannelDocuments::canonical(unsignedObject);
    const Bytes code = RecoveryVaultCrypto::authenticate(unsignedBytes, key_.exposedView());
    unsignedObject.emplace("authenticator", RecoveryChannelDocuments::base64URL(code));
    return RecoveryChannelDocuments::canonical(std::move(unsignedObject));
}

// `keys` must name every member of the document, including "schemaVersion" and "authenticator",
// because the key set has to match exactly and both are read below.
StrictJSONValue RecoveryControlDirectory::decode(ByteView bytes, std::initializer_list<std::string_view> keys) const {
    StrictJSONValue value;
    try {
        value = RecoveryChannelDocuments::parseCanonical(bytes, static_cast<std::int64_t>(parameters_.maximumBytes));
    } catch (const std::exception&) {
        parameters_.refusals.invalid();
    }
    const StrictJSONObject* object = RecoveryChannelDocuments::objectWithKeys(value, keys);
    // A missing or non-text schemaVersion gives nullopt, which equals no label, so it is refused
    // by the same comparison.
    if (object == nullptr || RecoveryChannelDocuments::text(*object, "schemaVersion") != parameters_.schemaVersion)
        parameters_.refusals.invalid();
    const std::optional<std::string_view> authenticator = RecoveryChannelDocuments::text(*object, "authenticator");
    if (!authenticator) parameters_.refusals.invalid();
    const std::optional<Bytes> code = Base64URL::decode(*authenticator, RecoveryVaultCrypto::authenticationCodeByteCount);
    if (!code) parameters_.refusals.invalid();
    // Works on a copy, so the value returned keeps its authenticator. As the parser accepts only
    // the canonical form, writing the remaining members again gives the same bytes that encode
    // authenticated.
    StrictJSONObject unsignedObject = *object;
    unsignedObject.erase("authenticator");
    const Bytes unsignedBytes = RecoveryChannelDocuments::canonical(std::move(unsignedObject));
    // Until this check passes, the members have been used only to refuse the document; nothing
    // from it reaches the caller earlier.
    if (!RecoveryVaultCrypto::isValidAuthentication(*code, unsignedBytes, key_.exposedView())) parameters_.refusals.invalid();
    return value;
}

}  // namespace vantle
