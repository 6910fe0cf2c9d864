/*
 * Turns the channel's payload structs into canonical JSON bytes and back, refusing content outside
 * their limits. A decoder parses the bytes under the payload's size limit, finds which set of keys
 * the object has, then reads the members. The inventory and restore decoders end in their `make`,
 * so a received document passes the same checks as a payload built by the sender. Payloads with
 * secrets are written piece by piece into a sink and read by the secret parser; the phrase request
 * and the completion go through an ordinary JSON object. An optional list or member with nothing
 * in it is left out of the document, and the decoders refuse an empty list, so that state has one
 * encoding.
 */
#include "VantleRecoveryChannel/RecoveryProcessPayloads.h"

#include "VantleRecoveryProtocol/PhraseFolderEnvelope.h"
#include "VantleRecoveryProtocol/RecipientKey.h"
#include "VantleRecoveryChannel/RecoveryChannelDocuments.h"
#include "VantleRecoveryProtocol/RecoveryIdentifiers.h"
#include "VantleRecoveryChannel/RecoveryProcessChannelError.h"
#include "VantleRecoveryProtocol/RecoverySourceCatalog.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

namespace vantle {

namespace {

namespace PayloadDocuments = RecoveryChannelDocuments;

// Returns the error instead of throwing it: each refusal is a `throw` at its own place, where
// reader and compiler both see that the path ends.
RecoveryProcessChannelError invalidPayload() { return RecoveryProcessChannelError(RecoveryProcessChannelError::Case::invalidDocument); }

// Checks the key set and the schema label together, and never returns null: a caller may
// dereference the result at once, but must keep `value` alive while it uses the pointer.
const StrictJSONObject* payloadObject(const StrictJSONValue& value, std::string_view schema, std::initializer_list<std::string_view> keys) {
    const StrictJSONObject* object = PayloadDocuments::objectWithKeys(value, keys);
    // `text` gives an optional, and an empty optional is unequal to any label, so a schemaVersion
    // that yields no text is refused here as well as a wrong one.
    if (object == nullptr || PayloadDocuments::text(*object, "schemaVersion") != schema) throw invalidPayload();
    return object;
}

// Rebuilds a domain from its two members, which must agree with each other. Both the request and
// the root decoder use it, so a domain is read by the same rules in either direction.
PhraseRootDomain payloadDomain(const StrictJSONObject& object) {
    const std::optional<std::string_view> kind = PayloadDocuments::text(object, "domainKind");
    const std::optional<std::string_view> identifier = PayloadDocuments::text(object, "domainIdentifier");
    if (!kind || !identifier) throw invalidPayload();
    if (*kind == "personal") {
        // The personal domain has one spelling: kind "personal" with identifier "personal". Kind
        // "personal" with identifier "work" is refused, not read as personal with the identifier
        // ignored.
        if (*identifier != "personal") throw invalidPayload();
        return PhraseRootDomain::personal();
    }
    // Any kind but these two ends here, and the identifier is validated before the constructor
    // gets it, so a bad project name becomes invalidDocument.
    if (*kind != "project" || !PhraseRootDomain::validProject(*identifier)) throw invalidPayload();
    return PhraseRootDomain(std::string(*identifier));
}

// Asks the catalog, not the sender, how a source is classified. A lookup that throws counts as a
// plain no, so the callers' own invalidDocument is what leaves this code, not the catalog's error.
bool classifiedRewrapOnRestore(const std::string& sourceId) {
    try {
        return RecoveryClassificationCatalog::declaration(sourceId).classification() == RecoveryClassification::rewrapOnRestore;
    } catch (const std::exception&) {
        return false;
    }
}

// 1 to 256 entries, already in ascending order of source id, none twice: a list out of order is
// refused, never reordered, so both sides agree on the bytes.
template <class Entry>
bool sortedUniqueSources(const std::vector<Entry>& entries, std::size_t maximum) {
    if (entries.empty() || entries.size() > maximum) return false;
    // Comparing neighbours is enough, because the order is transitive. The strict `<` also catches
    // repeats: for "a", "b", "b" the last pair is not ascending and the list is refused. A single
    // entry has no pair and passes.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (!(entries[i - 1].sourceId < entries[i].sourceId)) return false;
    }
    return true;
}

// Both ends are inclusive. An empty value is refused, so a source with nothing stored has to be
// left out of the list, not sent with zero bytes.
bool acceptableValueSize(std::size_t size, std::size_t maximum) { return size >= 1 && size <= maximum; }

}  // namespace

Bytes RecoveryProcessPhraseRequestPayload::canonicalData() const {
    // The order is tested first, since `adjacent_find` finds every repeat only in a sorted list.
    // The check stands on the writing side too because `openingKeyIds` is a public member that can
    // be filled without a `make`.
    if (openingKeyIds.size() > maximumOpeningKeyIds || !std::is_sorted(openingKeyIds.begin(), openingKeyIds.end()) ||
        std::adjacent_find(openingKeyIds.begin(), openingKeyIds.end()) != openingKeyIds.end())
        throw invalidPayload();
    StrictJSONObject object{
        {"domainIdentifier", domain.identifier()},
        {"domainKind", std::string(rawValue(domain.kind()))},
        {"schemaVersion", std::string(schema)},
    };
    // A request for any root of the domain is written as it always was.
    if (!openingKeyIds.empty()) object["openingKeyIds"] = StrictJSONArray(openingKeyIds.begin(), openingKeyIds.end());
    return PayloadDocuments::canonical(std::move(object));
}

RecoveryProcessPhraseRequestPayload RecoveryProcessPhraseRequestPayload::decodeCanonical(ByteView bytes) {
    const StrictJSONValue value = PayloadDocuments::parseCanonical(bytes, maximumBytes);
    // Two shapes are possible, with and without the key ids. When the short key list does not
    // match, the long one is demanded, and `payloadObject` throws for any third shape.
    const StrictJSONObject* plain = PayloadDocuments::objectWithKeys(value, {"domainIdentifier", "domainKind", "schemaVersion"});
    const StrictJSONObject* object =
        plain != nullptr ? payloadObject(value, schema, {"domainIdentifier", "domainKind", "schemaVersion"})
                         : payloadObject(value, schema, {"domainIdentifier", "domainKind", "openingKeyIds", "schemaVersion"});
    RecoveryProcessPhraseRequestPayload payload{payloadDomain(*object), {}};
    if (plain != nullptr) return payload;
    const StrictJSONArray* list = PayloadDocuments::array(*object, "openingKeyIds");
    // An empty list is refused because the writer omits the member in that case; accepting it
    // would give "any root will do" a second encoding.
    if (list == nullptr || list->empty() || list->size() > maximumOpeningKeyIds) throw invalidPayload();
    for (const StrictJSONValue& element : *list) {
        const StrictJSONText* keyId = element.string();
        if (keyId == nullptr || !RecoveryVaultProfile::validateDigest(keyId->view())) throw invalidPayload();
        std::string text(keyId->view());
        // `>=` refuses both a repeat and a step backwards, which keeps the list fit for the binary
        // search in `accepts`.
        if (!payload.openingKeyIds.empty() && payload.openingKeyIds.back() >= text) throw invalidPayload();
        payload.openingKeyIds.push_back(std::move(text));
    }
    return payload;
}

// decision REC-31
bool RecoveryProcessPhraseRequestPayload::accepts(ByteView root) const {
    // No ids means no restriction, and this returns before the length check, so the root's size is
    // not looked at in that case.
    if (openingKeyIds.empty()) return true;
    // The length is settled before either key id is derived from the root; a root of 31 or 33
    // bytes is simply not accepted, without an error.
    if (root.size() != RecoveryProcessPhraseRootPayload::rootBytes) return false;
    // The binary search depends on the ascending order that `decodeCanonical` enforces. A payload
    // filled in by hand must have its ids sorted before this is called, or a listed id can be
    // missed.
    const auto listed = [&](const std::string& keyId) { return std::binary_search(openingKeyIds.begin(), openingKeyIds.end(), keyId); };
    // The same root yields two ids, one as a folder root and one through the recipient key made
    // from it; a match on either is enough.
    return listed(PhraseFolderCrypto::rootKeyId(root)) || listed(RecipientKeyCrypto::publicKey(root).keyId());
}

RecoveryProcessPhraseRootPayload RecoveryProcessPhraseRootPayload::make(PhraseRootDomain domain, SecretBytes root) {
    if (root.size() != rootBytes) throw invalidPayload();
    return RecoveryProcessPhraseRootPayload{std::move(domain), std::move(root)};
}

// The members are written by hand in ascending order of name. A new member has to go in at its
// place in that order, since the decoder takes only the canonical form. Call this before `scrub`,
// which leaves no root to write.
SecretBytes RecoveryProcessPhraseRootPayload::canonicalData() const {
    return PayloadDocuments::canonicalSecret([&](SecretDocumentSink& sink) {
        sink.put("{\"domainIdentifier\":");
        PayloadDocuments::quoted(sink, domain.identifier());
        sink.put(",\"domainKind\":");
        PayloadDocuments::quoted(sink, rawValue(domain.kind()));
        sink.put(",\"root\":");
        PayloadDocuments::quotedSecret(sink, root);
        sink.put(",\"schemaVersion\":");
        PayloadDocuments::quoted(sink, schema);
        sink.put("}");
    });
}

RecoveryProcessPhraseRootPayload RecoveryProcessPhraseRootPayload::decodeCanonical(ByteView bytes) {
    const StrictJSONValue value = PayloadDocuments::parseCanonicalSecret(bytes, maximumBytes);
    const StrictJSONObject* object = payloadObject(value, schema, {"domainIdentifier", "domainKind", "root", "schemaVersion"});
    PhraseRootDomain domain = payloadDomain(*object);
    // The same number as minimum and maximum demands exactly 32 bytes, the rule `make` applies, so
    // the payload can be built directly below.
    std::optional<SecretBytes> root = PayloadDocuments::secretValue(*object, "root", rootBytes, rootBytes);
    if (!root) throw invalidPayload();
    return RecoveryProcessPhraseRootPayload{std::move(domain), std::move(*root)};
}

bool RecoveryProcessPhraseRootPayload::operator==(const RecoveryProcessPhraseRootPayload& other) const {
    // The lengths are compared first, so `equals` runs only on roots of equal length; a scrubbed
    // payload differs from one that still has its root.
    return domain == other.domain && root.size() == other.root.size() && root.equals(other.root);
}

RecoveryProcessInventoryPayload RecoveryProcessInventoryPayload::make(std::vector<RecoveryVaultInventoryInput> items,
                                                                      std::vector<std::string> leftBehind) {
    if (!sortedUniqueSources(items, maximumItems)) throw invalidPayload();
    for (const RecoveryVaultInventoryInput& item : items) {
        // The test for a missing value comes first because the size is read through the optional.
        if (!item.value || !acceptableValueSize(item.value->size(), maximumItemBytes) || !classifiedRewrapOnRestore(item.sourceId)) {
            throw invalidPayload();
        }
    }
    // Only names the catalog itself holds: the helper shows them as they are.
    const auto& operatorRows = RecoveryClassificationCatalog::operatorSources();
    // An empty list is fine here. Each id must be above the one before and match a catalog row, so
    // the list can never be longer than the catalog's operator rows. An operator source that is
    // classified rewrap-on-restore is refused: it belongs among the items.
    for (std::size_t i = 0; i < leftBehind.size(); ++i) {
        if (i > 0 && leftBehind[i - 1] >= leftBehind[i]) throw invalidPayload();
        const bool leftOut = std::any_of(operatorRows.begin(), operatorRows.end(), [&](const RecoverySourceDeclaration& row) {
            return row.sourceId() == leftBehind[i] && row.classification() != RecoveryClassification::rewrapOnRestore;
        });
        if (!leftOut) throw invalidPayload();
    }
    return RecoveryProcessInventoryPayload{std::move(items), std::move(leftBehind)};
}

SecretBytes RecoveryProcessInventoryPayload::canonicalData() const {
    // Runs before any byte is written, because the writer below dereferences each value unchecked.
    // `items` is public, so passing through `make` once does not prove that the values are still
    // there.
    for (const RecoveryVaultInventoryInput& item : items) {
        if (!item.value) throw invalidPayload();
    }
    return PayloadDocuments::canonicalSecret([&](SecretDocumentSink& sink) {
        sink.put("{\"items\":[");
        for (std::size_t i = 0; i < items.size(); ++i) {
            sink.put(i == 0 ? "{\"sourceId\":" : ",{\"sourceId\":");
            PayloadDocuments::quoted(sink, items[i].sourceId);
            sink.put(",\"value\":");
            PayloadDocuments::quotedSecret(sink, *items[i].value);
            sink.put("}");
        }
        sink.put("]");
        // "leftBehind" sorts between "items" and "schemaVersion", hence its place here. With no
        // names the whole member is skipped, and the decoder then meets the two-key shape.
        if (!leftBehind.empty()) {
            sink.put(",\"leftBehind\":[");
            for (std::size_t i = 0; i < leftBehind.size(); ++i) {
                if (i > 0) sink.put(",");
                PayloadDocuments::quoted(sink, leftBehind[i]);
            }
            sink.put("]");
        }
        sink.put(",\"schemaVersion\":");
        PayloadDocuments::quoted(sink, schema);
        sink.put("}");
    });
}

RecoveryProcessInventoryPayload RecoveryProcessInventoryPayload::decodeCanonical(ByteView bytes) {
    // The document limit can bind before the item limits do: a value of 1048576 bytes takes about
    // 1398100 characters of base64, so five of that size fit into 8388608 bytes and a sixth does
    // not.
    const StrictJSONValue value = PayloadDocuments::parseCanonicalSecret(bytes, maximumBytes);
    const bool named = PayloadDocuments::objectWithKeys(value, {"items", "leftBehind", "schemaVersion"}) != nullptr;
    const StrictJSONObject* object = named ? payloadObject(value, schema, {"items", "leftBehind", "schemaVersion"})
                                           : payloadObject(value, schema, {"items", "schemaVersion"});
    std::vector<std::string> leftBehind;
    if (named) {
        const StrictJSONArray* names = PayloadDocuments::array(*object, "leftBehind");
        // Present only when it names one; never more than the catalog's operator credentials.
        if (names == nullptr || names->empty() || names->size() > RecoveryClassificationCatalog::operatorSources().size())
            throw invalidPayload();
        // Only the type of each name is checked here; order, repeats and the catalog are left to
        // `make` at the end.
        for (const StrictJSONValue& element : *names) {
            const StrictJSONText* sourceId = element.string();
            if (sourceId == nullptr) throw invalidPayload();
            leftBehind.emplace_back(sourceId->view());
        }
    }
    const StrictJSONArray* list = PayloadDocuments::array(*object, "items");
    // The count is bounded before `reserve`, so the document cannot make this side set aside more
    // than 256 entries.
    if (list == nullptr || list->empty() || list->size() > maximumItems) throw invalidPayload();
    std::vector<RecoveryVaultInventoryInput> items;
    items.reserve(list->size());
    for (const StrictJSONValue& element : *list) {
        const StrictJSONObject* item = PayloadDocuments::objectWithKeys(element, {"sourceId", "value"});
        if (item == nullptr) throw invalidPayload();
        const std::optional<std::string_view> sourceId = PayloadDocuments::text(*item, "sourceId");
        std::optional<SecretBytes> itemValue = PayloadDocuments::secretValue(*item, "value", 1, maximumItemBytes);
        if (!sourceId || !itemValue) throw invalidPayload();
        items.push_back(RecoveryVaultInventoryInput{std::string(*sourceId), std::move(itemValue)});
    }
    // The source ids have not yet been checked for order or classification; `make` does that, and
    // throws the same error as the checks above.
    return make(std::move(items), std::move(leftBehind));
}

RecoveryProcessRestorePayload RecoveryProcessRestorePayload::make(std::vector<RecoveryVaultRestoredRecord> records,
                                                                  SecretBytes devicePrivateKey, std::optional<RecoveryKnownVaultHead> head,
                                                                  std::optional<Source> source) {
    if (!sortedUniqueSources(records, maximumItems) || devicePrivateKey.size() != devicePrivateKeyBytes) throw invalidPayload();
    if (head && !RecoveryVaultProfile::validateKnownHead(*head)) throw invalidPayload();
    // A source needs a head beside it. The decoder knows three shapes only: neither, head alone,
    // or head with source; a source alone would make a document it refuses.
    if (source && (!head || !carries(*source))) throw invalidPayload();
    // A trial construction: the identity is thrown away, and only whether the key is accepted
    // matters. Its own error is turned into invalidDocument, so `deviceIdentity` can later build
    // from a key already tried.
    try {
        (void)RecoveryDeviceIdentity(devicePrivateKey.exposedView());
    } catch (const std::exception&) {
        throw invalidPayload();
    }
    for (const RecoveryVaultRestoredRecord& record : records) {
        // The classification is tested twice, as the record states it and as the catalog has it; a
        // record cannot gain entry by its own label, nor pass with a label that disagrees with the
        // catalog.
        if (!acceptableValueSize(record.value.size(), maximumItemBytes) ||
            !RecoveryIdentifiers::valid(record.recordId, RecoveryIdentifiers::recordPrefix) ||
            !classifiedRewrapOnRestore(record.sourceId) || record.classification != RecoveryClassification::rewrapOnRestore) {
            throw invalidPayload();
        }
    }
    return RecoveryProcessRestorePayload{std::move(records), std::move(devicePrivateKey), std::move(head), std::move(source)};
}

bool RecoveryProcessRestorePayload::carries(const Source& source) noexcept {
    const auto folderText = [](std::string_view text) {
        // The cast matters where `char` is signed: the UTF-8 byte 0xC3 would be -61, below 0x20,
        // and a folder name with an accented letter would be refused as a control character.
        return !text.empty() && text.size() <= maximumFolderBytes &&
               std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    };
    return folderText(source.folder) && (!source.passedOver || folderText(*source.passedOver));
}

// Writes the members in ascending order of name, the optional "head" and "source" included, and
// checks nothing itself: it relies on the payload having come through `make`. It must run before
// `scrub`, which empties the device key.
SecretBytes RecoveryProcessRestorePayload::canonicalData() const {
    return PayloadDocuments::canonicalSecret([&](SecretDocumentSink& sink) {
        sink.put("{\"devicePrivateKey\":");
        PayloadDocuments::quotedSecret(sink, devicePrivateKey);
        // The generation goes out as a bare number, the digest and vault id as quoted text. The
        // braces are closed here, so "records" follows the same way with or without a head.
        if (head) {
            sink.put(",\"head\":{\"generation\":");
            sink.put(std::to_string(head->head.generation));
            sink.put(",\"manifestDigest\":");
            PayloadDocuments::quoted(sink, head->head.manifestDigest);
            sink.put(",\"vaultId\":");
            PayloadDocuments::quoted(sink, head->vaultId);
            sink.put("}");
        }
        sink.put(",\"records\":[");
        for (std::size_t i = 0; i < records.size(); ++i) {
            const RecoveryVaultRestoredRecord& record = records[i];
            sink.put(i == 0 ? "{\"classification\":" : ",{\"classification\":");
            PayloadDocuments::quoted(sink, rawValue(record.classification));
            sink.put(",\"recordId\":");
            PayloadDocuments::quoted(sink, record.recordId);
            sink.put(",\"sourceId\":");
            PayloadDocuments::quoted(sink, record.sourceId);
            sink.put(",\"value\":");
            PayloadDocuments::quotedSecret(sink, record.value);
            sink.put("}");
        }
        sink.put("],\"schemaVersion\":");
        PayloadDocuments::quoted(sink, schema);
        // "source" sorts after "schemaVersion", so it comes last and the schema label is not the
        // closing member of this document.
        if (source) {
            sink.put(",\"source\":{\"folder\":");
            PayloadDocuments::quoted(sink, source->folder);
            if (source->passedOver) {
                sink.put(",\"passedOver\":");
                PayloadDocuments::quoted(sink, *source->passedOver);
            }
            sink.put("}");
        }
        sink.put("}");
    });
}

RecoveryProcessRestorePayload RecoveryProcessRestorePayload::decodeCanonical(ByteView bytes) {
    const StrictJSONValue value = PayloadDocuments::parseCanonicalSecret(bytes, maximumBytes);
    // The key set alone decides which optional members are read. The last branch below demands the
    // shape with a head and no source, and so also throws for whatever fits none of the three.
    const StrictJSONObject* plain = PayloadDocuments::objectWithKeys(value, {"devicePrivateKey", "records", "schemaVersion"});
    const StrictJSONObject* withSource =
        PayloadDocuments::objectWithKeys(value, {"devicePrivateKey", "head", "records", "schemaVersion", "source"});
    const StrictJSONObject* object = plain != nullptr ? payloadObject(value, schema, {"devicePrivateKey", "records", "schemaVersion"})
                                     : withSource != nullptr
                                         ? payloadObject(value, schema, {"devicePrivateKey", "head", "records", "schemaVersion", "source"})
                                         : payloadObject(value, schema, {"devicePrivateKey", "head", "records", "schemaVersion"});
    std::optional<RecoveryKnownVaultHead> head;
    // Not being the plain shape means "head" is present, so a head that cannot be read is a fault
    // and never treated as absent.
    if (plain == nullptr) {
        head = PayloadDocuments::knownHead(*object, "head");
        if (!head) throw invalidPayload();
    }
    std::optional<Source> source;
    if (withSource != nullptr) {
        const StrictJSONValue* member = PayloadDocuments::member(*object, "source");
        // The two lookups tell a source with one folder from one that also names a folder passed
        // over. At most one is expected to match; neither matching is refused.
        const StrictJSONObject* named = member == nullptr ? nullptr : PayloadDocuments::objectWithKeys(*member, {"folder"});
        const StrictJSONObject* both = member == nullptr ? nullptr : PayloadDocuments::objectWithKeys(*member, {"folder", "passedOver"});
        const StrictJSONObject* folders = named != nullptr ? named : both;
        if (folders == nullptr) throw invalidPayload();
        const std::optional<std::string_view> folder = PayloadDocuments::text(*folders, "folder");
        if (!folder) throw invalidPayload();
        source = Source{std::string(*folder), std::nullopt};
        if (both != nullptr) {
            const std::optional<std::string_view> passedOver = PayloadDocuments::text(*folders, "passedOver");
            if (!passedOver) throw invalidPayload();
            source->passedOver = std::string(*passedOver);
        }
    }
    // Equal minimum and maximum again demand the exact key length; whether the 32 bytes form a
    // usable key is found out in `make`.
    std::optional<SecretBytes> devicePrivateKey =
        PayloadDocuments::secretValue(*object, "devicePrivateKey", devicePrivateKeyBytes, devicePrivateKeyBytes);
    if (!devicePrivateKey) throw invalidPayload();
    const StrictJSONArray* list = PayloadDocuments::array(*object, "records");
    if (list == nullptr || list->empty() || list->size() > maximumItems) throw invalidPayload();
    std::vector<RecoveryVaultRestoredRecord> records;
    records.reserve(list->size());
    for (const StrictJSONValue& element : *list) {
        const StrictJSONObject* record = PayloadDocuments::objectWithKeys(element, {"classification", "recordId", "sourceId", "value"});
        if (record == nullptr) throw invalidPayload();
        // Any classification the enum names is read here; `make` then turns away all but
        // rewrap-on-restore.
        const auto classification = PayloadDocuments::named<RecoveryClassification>(*record, "classification");
        const std::optional<std::string_view> recordId = PayloadDocuments::text(*record, "recordId");
        const std::optional<std::string_view> sourceId = PayloadDocuments::text(*record, "sourceId");
        std::optional<SecretBytes> recordValue = PayloadDocuments::secretValue(*record, "value", 1, maximumItemBytes);
        if (!classification || !recordId || !sourceId || !recordValue) throw invalidPayload();
        records.push_back(
            RecoveryVaultRestoredRecord{std::string(*sourceId), std::string(*recordId), *classification, std::move(*recordValue)});
    }
    return make(std::move(records), std::move(*devicePrivateKey), std::move(head), std::move(source));
}

bool RecoveryProcessRestorePayload::operator==(const RecoveryProcessRestorePayload& other) const {
    // The key comes last, so it is compared only when records, head and source already agree, and
    // its lengths are matched before its bytes.
    return records == other.records && head == other.head && source == other.source &&
           devicePrivateKey.size() == other.devicePrivateKey.size() && devicePrivateKey.equals(other.devicePrivateKey);
}

Bytes RecoveryProcessCompletionPayload::canonicalData() const {
    return PayloadDocuments::canonical(StrictJSONObject{{"result", std::string(rawValue(result))}, {"schemaVersion", std::string(schema)}});
}

RecoveryProcessCompletionPayload RecoveryProcessCompletionPayload::decodeCanonical(ByteView bytes) {
    const StrictJSONValue value = PayloadDocuments::parseCanonical(bytes, maximumBytes);
    const StrictJSONObject* object = payloadObject(value, schema, {"result", "schemaVersion"});
    const auto result = PayloadDocuments::named<RecoveryProcessCompletionResult>(*object, "result");
    // An unknown result is refused instead of falling back to the struct's default, `cancelled`,
    // so a garbled ending is not taken for the person's choice.
    if (!result) throw invalidPayload();
    return RecoveryProcessCompletionPayload{*result};
}

}  // namespace vantle
