/*
 * Keeps what a run learned about each destination object, so that a later run can tell from a
 * file's status alone whether its recorded hash still holds. A state is written as lines of text:
 * three header lines, then one line per object with its hash, six numbers and its key. Writer and
 * reader must agree on that order, since the numbers carry no names. Loading also accepts an
 * earlier JSON form, and saving replaces it with the line form. Records are only a shortcut:
 * whatever goes wrong while loading them yields no state, while a failed save throws.
 */
#include "VantleBulkProtocol/CustomSyncState.h"

#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"

#include <bit>
#include <charconv>

namespace vantle {

namespace {

// One number per time, so times compare with plain integer operators: 5 s and 7 ns become
// 5000000007. A signed 64-bit count of nanoseconds reaches to the year 2262.
std::int64_t nanosecondsOf(const FileTime& time) noexcept { return time.seconds * 1'000'000'000 + time.nanoseconds; }

// ---- The records' form on disk ----------------------------------------------------------------

// The text escaped, then a line feed.
void appendLine(std::string& out, std::string_view text) {
    for (std::size_t start = 0;;) {
        // Escaping both characters keeps one text on one line and reversible: a line feed becomes
        // a backslash and an "n", a backslash becomes two. When neither is left, special is npos
        // and substr takes the whole remainder.
        const std::size_t special = text.find_first_of("\\\n", start);
        out.append(text.substr(start, special - start));
        if (special == std::string_view::npos) break;
        out.append(text[special] == '\n' ? "\\n" : "\\\\");
        start = special + 1;
    }
    out.push_back('\n');
}

void appendNumber(std::string& out, std::int64_t number) {
    // The longest value, the lowest 64-bit integer, takes 20 characters with its sign, so the
    // conversion can't run out of room.
    char digits[24];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, number);
    out.append(digits, written.ptr);
    out.push_back(' ');
}

// The reader of the form, one piece at a time from the front; each piece false when the bytes
// there are not what the form puts there.
class RecordsReader {
public:
    explicit RecordsReader(std::string_view text) noexcept : rest_(text) {}

    bool atEnd() const noexcept { return rest_.empty(); }

    // The text up to the next line feed, unescaped.
    bool line(std::string& text) {
        const std::size_t end = rest_.find('\n');
        // A last line without its line feed is refused, which catches a file cut short in the
        // middle of a record.
        if (end == std::string_view::npos) return false;
        const std::string_view escaped = rest_.substr(0, end);
        rest_.remove_prefix(end + 1);
        if (escaped.find('\\') == std::string_view::npos) {
            text.assign(escaped);
            return true;
        }
        text.clear();
        for (std::size_t index = 0; index < escaped.size(); ++index) {
            if (escaped[index] != '\\') {
                // A backslash must be followed by another one or by "n"; one at the very end of
                // the line fails the bounds test. On failure the output may already hold part of
                // the text.
                text.push_back(escaped[index]);
            } else if (++index < escaped.size() && (escaped[index] == '\\' || escaped[index] == 'n')) {
                text.push_back(escaped[index] == 'n' ? '\n' : '\\');
            } else {
                return false;
            }
        }
        return true;
    }
    // A signed decimal number and the space after it.
    bool number(std::int64_t& number) noexcept {
        const char* const end = rest_.data() + rest_.size();
        const std::from_chars_result read = std::from_chars(rest_.data(), end, number);
        // The end is tested before the byte is read, so a number that runs to the end of the input
        // is refused without reading past it.
        if (read.ec != std::errc() || read.ptr == end || *read.ptr != ' ') return false;
        rest_.remove_prefix(static_cast<std::size_t>(read.ptr - rest_.data()) + 1);
        return true;
    }
    // A content hash and the space after it.
    bool hash(std::string& hash) {
        constexpr std::size_t digits = 64;
        // The length test comes first: it guarantees that the byte at index 64, where the space
        // must stand, exists.
        if (rest_.size() <= digits || rest_[digits] != ' ' || !SyncObjectRef::isContentHash(rest_.substr(0, digits))) return false;
        hash.assign(rest_.substr(0, digits));
        rest_.remove_prefix(digits + 1);
        return true;
    }

private:
    // Borrowed, so the text must outlive the reader. Each successful read removes its piece from
    // the front.
    std::string_view rest_;
};

std::optional<SyncDestinationState> decodedLines(std::string_view text) {
    RecordsReader reader(text);
    std::string label;
    SyncDestinationState state;
    // The || chain reads the lines strictly in order and stops at the first failure, so nothing
    // after a wrong label is interpreted.
    if (!reader.line(label) || label != SyncDestinationState::formLabel || !reader.line(state.destination) || !reader.line(state.root))
        return std::nullopt;
    while (!reader.atEnd()) {
        SyncObjectState& record = state.objects.emplace_back();
        // One bad record discards the whole state, including the records already read. The key
        // comes last because it runs to the line feed and may therefore contain spaces. A file
        // with only the three header lines is a valid state with no objects.
        if (!reader.hash(record.contentHash) || !reader.number(record.size) || !reader.number(record.device) ||
            !reader.number(record.inode) || !reader.number(record.modified) || !reader.number(record.changed) ||
            !reader.number(record.settledBefore) || !reader.line(record.key))
            return std::nullopt;
    }
    return state;
}

// The earlier form: one JSON document.
struct JSONDestinationState {
    std::string destination;
    std::string root;
    std::vector<SyncObjectState> objects;
    std::string schemaVersion;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = JSONDestinationState;
        return std::make_tuple(field("destination", &R::destination), field("root", &R::root), field("objects", &R::objects),
                               field("schemaVersion", &R::schemaVersion));
    }
};

// Throws when the document doesn't decode; decoded() turns that into no state.
std::optional<SyncDestinationState> decodedJSON(ByteView bytes) {
    JSONDestinationState earlier = DocumentFields::decode<JSONDestinationState>(BridgeJSON::decode(bytes));
    if (earlier.schemaVersion != SyncDestinationState::jsonSchemaVersionLabel) return std::nullopt;
    return SyncDestinationState{std::move(earlier.destination), std::move(earlier.root), std::move(earlier.objects)};
}

}  // namespace

// Device and inode keep their bits but change type, so a very large inode may be recorded as a
// negative number. describes() converts the same way, so equality still holds.
SyncObjectState SyncObjectState::of(std::string key, std::string contentHash, const FileStatus& status, std::int64_t settledBefore) {
    return SyncObjectState{std::move(key),
                           std::move(contentHash),
                           status.size,
                           std::bit_cast<std::int64_t>(status.device),
                           std::bit_cast<std::int64_t>(status.inode),
                           nanosecondsOf(status.modified),
                           nanosecondsOf(status.changed),
                           settledBefore};
}

bool SyncObjectState::describes(const FileStatus& now) const noexcept {
    // The recorded change time must lie strictly before settledBefore: with both at 100 the record
    // vouches for nothing, as a later write could still have carried the same time. After that
    // every recorded property must match, so a file replaced by another of equal size and
    // modification time is still noticed by its inode or change time.
    return changed < settledBefore && now.isRegular() && std::bit_cast<std::int64_t>(now.device) == device &&
           std::bit_cast<std::int64_t>(now.inode) == inode && now.size == size && nanosecondsOf(now.modified) == modified &&
           nanosecondsOf(now.changed) == changed;
}

std::string SyncDestinationState::encoded() const {
    std::string out;
    // The 3 is for the header's line feeds. 256 bytes per object is only an estimate, and longer
    // keys simply make the string grow.
    out.reserve(formLabel.size() + destination.size() + root.size() + 3 + objects.size() * 256);
    appendLine(out, formLabel);
    appendLine(out, destination);
    appendLine(out, root);
    for (const SyncObjectState& record : objects) {
        out.append(record.contentHash);
        out.push_back(' ');
        // Must list the numbers in the order decodedLines() reads them; two swapped here would
        // still parse, but into the wrong members.
        for (const std::int64_t number : {record.size, record.device, record.inode, record.modified, record.changed, record.settledBefore})
            appendNumber(out, number);
        appendLine(out, record.key);
    }
    return out;
}

std::optional<SyncDestinationState> SyncDestinationState::decoded(ByteView bytes) noexcept {
    try {
        // The first byte picks the form, as a JSON object opens with a brace. Empty input goes to
        // the line reader, which finds no first line and gives no state.
        if (!bytes.empty() && bytes.front() == '{') return decodedJSON(bytes);
        return decodedLines(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

// The SHA-256 of the destination id, a NUL and its folder's path, in hex.
std::string identityOf(const SyncDestination& destination) {
    std::string identity = destination.id;
    // The NUL marks where the id ends: without it, "a" with "bc" and "ab" with "c" would hash the
    // same text and share a file name.
    identity.push_back('\0');
    identity += destination.kind.localDirectoryPath;
    const Sha256Digest digest = Sha256::hash(ByteView(reinterpret_cast<const std::uint8_t*>(identity.data()), identity.size()));
    return Hex::encode(ByteView(digest.data(), digest.size()));
}

}  // namespace

std::string CustomSyncStateStore::fileNameFor(const SyncDestination& destination) { return identityOf(destination) + ".records"; }

std::string CustomSyncStateStore::earlierFileNameFor(const SyncDestination& destination) { return identityOf(destination) + ".json"; }

std::optional<SyncDestinationState> CustomSyncStateStore::load(const SyncDestination& destination) {
    try {
        const std::optional<ProtectedFolder> folder = ProtectedFolder::openIfExists(folder_);
        if (!folder) return std::nullopt;
        std::optional<Bytes> bytes = folder->readOwnPrivateIfExists(fileNameFor(destination), maximumBytes);
        // The earlier file is tried only when the newer one is absent; a newer file that doesn't
        // decode is not replaced by older records.
        if (!bytes) bytes = folder->readOwnPrivateIfExists(earlierFileNameFor(destination), maximumBytes);
        if (!bytes) return std::nullopt;
        std::optional<SyncDestinationState> state = SyncDestinationState::decoded(*bytes);
        // The state names the destination it was made for, so a file that ended up under another
        // destination's name is not used.
        if (!state || state->destination != destination.id || state->root != destination.kind.localDirectoryPath) return std::nullopt;
        return state;
    } catch (...) {
        return std::nullopt;
    }
}

// Errors from opening or writing reach the caller. The earlier file is removed only after the new
// one is written, so a failed write leaves it for load() to find. The result of the removal is
// ignored because load() prefers the new name anyway.
void CustomSyncStateStore::save(const SyncDestination& destination, const SyncDestinationState& state) {
    const ProtectedFolder folder = ProtectedFolder::open(folder_);
    folder.writeAtomically(fileNameFor(destination), viewOf(state.encoded()));
    (void)folder.remove(earlierFileNameFor(destination));
}

}  // namespace vantle
