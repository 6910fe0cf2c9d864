/*
 * Reads a secret from a file or an input descriptor under a size limit, and separately extracts
 * the value from bytes already read. Reading gathers chunks in a wiping accumulator and returns
 * them with the source they came from. Extraction either trims the whole text or parses it as
 * JSON, follows a pointer to one string and trims that. The two halves share no state; a caller
 * passes the bytes of the first to the second. Failures of both leave as OperatorIngestError.
 */
#include "VantleOperatorProtocol/OperatorIngestSource.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleCredentialProofs/Coordinates/CredentialValueFormat.h"
#include "VantleDocuments/ParsedDocument.h"
#include "VantleDocuments/ProjectKeyText.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Text/Unicode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

namespace vantle {

namespace {

// Cap on how much of a pointer-resolution message is carried into an extraction error.
constexpr std::size_t carriedCharacters = 200;

std::string_view textOf(ByteView bytes) { return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

// A secret that arrives in pieces of unknown total size: it grows by doubling into fresh wiping
// buffers, so no copy of it is ever left behind in freed memory.
class SecretAccumulator {
public:
    std::size_t size() const noexcept { return size_; }
    // Growth takes the larger of double the buffer and the exact need: 65536 bytes held in a
    // buffer of that size plus 100 more gives max(131072, 65636) = 131072. The first copy is
    // skipped while nothing is held, since an empty buffer may have no valid pointer for memcpy.
    void append(const std::uint8_t* bytes, std::size_t count) {
        if (size_ + count > buffer_.size()) {
            SecretBytes larger(std::max(buffer_.size() * 2, size_ + count));
            if (size_ > 0) std::memcpy(larger.data(), buffer_.data(), size_);
            buffer_ = std::move(larger);
        }
        std::memcpy(buffer_.data() + size_, bytes, count);
        size_ += count;
    }
    // Copies only the filled part, so the unused tail left by doubling is not handed on, then
    // wipes the working buffer.
    SecretBytes take() {
        SecretBytes exact(buffer_.data(), size_);
        buffer_.wipe();
        size_ = 0;
        return exact;
    }

private:
    SecretBytes buffer_;
    std::size_t size_ = 0;
};

// Reads the descriptor to its end, stopping once more than `limit` bytes came; false when a
// read failed.
bool readAll(int fd, std::size_t limit, SecretAccumulator& into) {
    // The chunk holds secret bytes too, so it is a SecretBytes and not a plain array.
    SecretBytes chunk(65536);
    for (;;) {
        const ssize_t got = Descriptors::readSome(fd, chunk.data(), chunk.size());
        if (got < 0) return false;
        if (got == 0) return true;
        into.append(chunk.data(), static_cast<std::size_t>(got));
        // Checked after the append, so the result can pass the limit by up to one chunk. True
        // therefore does not mean the input fitted: the caller must compare the size itself. Input
        // of exactly the limit goes on to the next read and ends normally.
        if (into.size() > limit) return true;
    }
}

// The value between the white space and line breaks at both ends of a UTF-8 text.
SecretBytes trimmed(std::string_view text) {
    const std::optional<std::string_view> value = CredentialValueFormat::trimmed(text);
    if (!value) throw OperatorIngestError(OperatorIngestError::Case::extraction, "The ingest source is not valid UTF-8");
    return SecretBytes(viewOf(*value));
}

std::string ingestNotAllowedSentence(const std::string& name) {
    return "The " + name + " operator credential is not declared ingestible in the catalog";
}

// Only two cases wrap the carried text in a sentence; for the rest the thrower supplies the
// complete one.
std::string sentenceFor(OperatorIngestError::Case c, const std::string& carried) {
    switch (c) {
    case OperatorIngestError::Case::ingestNotAllowed: return ingestNotAllowedSentence(carried);
    case OperatorIngestError::Case::keychainFailure: return "The operator credential could not be stored: " + carried;
    default: return carried;
    }
}

}  // namespace

OperatorIngestError::OperatorIngestError(Case c, const std::string& carried) : CaseError(c, sentenceFor(c, carried)) {}

SecretBytes OperatorIngestExtraction::extract(ByteView data, const std::optional<std::string>& jsonPointer) {
    if (!jsonPointer) return trimmed(textOf(data));
    nlohmann::json document;
    // The parser takes a NUL byte for the end of the text; no JSON text holds one.
    if (std::find(data.begin(), data.end(), '\0') != data.end())
        throw OperatorIngestError(OperatorIngestError::Case::extraction, "The ingest source is not valid JSON");
    try {
        document = nlohmann::json::parse(data.begin(), data.end());
    } catch (const std::exception&) {
        throw OperatorIngestError(OperatorIngestError::Case::extraction, "The ingest source is not valid JSON");
    }
    // Declared after the document, so it is destroyed first and wipes the strings while they still
    // exist. This covers the throws below as well as the normal return.
    struct Wiper {
        nlohmann::json& document;
        ~Wiper() { ParsedDocument::wipeStrings(document); }
    } wiper{document};
    // A bare scalar such as "abc" in quotes parses as JSON but is refused here with the same
    // sentence as malformed text.
    if (!document.is_object() && !document.is_array())
        throw OperatorIngestError(OperatorIngestError::Case::extraction, "The ingest source is not valid JSON");
    const nlohmann::json* found = nullptr;
    try {
        found = &OperatorJSONPointer::resolve(*jsonPointer, document);
    } catch (const std::exception& error) {
        throw OperatorIngestError(OperatorIngestError::Case::extraction, ProjectKeyText::prefix(error.what(), carriedCharacters));
    }
    if (!found->is_string())
        throw OperatorIngestError(OperatorIngestError::Case::extraction, "The JSON pointer does not resolve to a string");
    // The reference points into the document. trimmed copies the value into its own SecretBytes
    // before the wiper runs, so the result survives the wipe.
    return trimmed(found->get_ref<const std::string&>());
}

SecretBytes DefaultOperatorIngestSourceReader::readIngestSource(const OperatorIngestSource& source) { return readNamingFile(source).data; }

// Error sentences use the path as given; only a successful result carries the resolved one.
OperatorIngestRead DefaultOperatorIngestSourceReader::readNamingFile(const OperatorIngestSource& source) {
    using Case = OperatorIngestError::Case;
    SecretAccumulator bytes;
    OperatorIngestSource named = source;
    if (source.kind == OperatorIngestSource::Case::stdin) {
        if (!readAll(inputDescriptor_, maximumSourceBytes, bytes))
            throw OperatorIngestError(Case::sourceRead, "The ingest source could not be read: " + source.sourceDescription());
    } else {
        const std::filesystem::path path(source.path);
        std::error_code error;
        const auto status = std::filesystem::status(path, error);
        // Turns away missing paths and directories before opening; other kinds of file go on to
        // the open.
        if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status))
            throw OperatorIngestError(Case::sourceRead, "The ingest source is not a readable file: " + source.path);
        // Links are followed to the file they name; that file itself is then opened without
        // following anything, so the path named is the file read.
        const std::filesystem::path target = std::filesystem::canonical(path, error);
        // A failed canonical call leaves an unopened descriptor, so it ends in the same "could not
        // be read" error as a failed open or read.
        FileDescriptor file = error ? FileDescriptor() : FileDescriptor::openForReading(target);
        if (!file.isOpen() || !readAll(file.get(), maximumSourceBytes, bytes))
            throw OperatorIngestError(Case::sourceRead, "The ingest source could not be read: " + source.path);
        named.path = target.string();
    }
    // One check serves both sources, because readAll reports success even when it stopped early
    // for size.
    if (bytes.size() > maximumSourceBytes)
        throw OperatorIngestError(Case::sourceRead, "The ingest source exceeds the size limit: " + source.sourceDescription());
    return {bytes.take(), std::move(named)};
}

}  // namespace vantle
