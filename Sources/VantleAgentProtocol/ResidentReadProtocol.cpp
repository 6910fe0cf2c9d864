/*
 * Translates requests to and from JSON, and results to and from a binary frame, for both ends of
 * the connection. The two directions are not equally strict: encoded checks only the text and its
 * size, while decode also checks the operation, its members and the tokens; framed checks nothing,
 * while unframe checks the length and the magic. The receiving side therefore decides what is
 * acceptable, and reports a fault as ResidentReadError.
 */
#include "VantleAgentProtocol/ResidentReadProtocol.h"

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/ErrorDocument.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

namespace vantle {

namespace {

const char* sentence(ResidentReadError::Case c) {
    switch (c) {
    case ResidentReadError::Case::malformedRequest: return "The resident read request is malformed";
    case ResidentReadError::Case::malformedResult: return "The resident read answer is malformed";
    }
    // Reached only with a value outside the enumeration.
    return "The resident read request is malformed";
}

[[noreturn]] void malformedRequest() { throw ResidentReadError(ResidentReadError::Case::malformedRequest); }

// A member that must be a string when present; null counts as absent.
std::optional<std::string> optionalString(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) malformedRequest();
    return found->get<std::string>();
}

}  // namespace

ResidentReadError::ResidentReadError(Case c) : CaseError(c, sentence(c)) {}

ResidentReadRequest ResidentReadRequest::operatorRead(std::string name) {
    ResidentReadRequest request;
    request.kind_ = Case::operatorRead;
    request.name_ = std::move(name);
    return request;
}

ResidentReadRequest ResidentReadRequest::keysList(std::optional<std::string> project) {
    ResidentReadRequest request;
    request.kind_ = Case::keysList;
    request.project_ = std::move(project);
    return request;
}

bool ResidentReadRequest::validToken(std::string_view token) noexcept {
    if (token.empty() || token.size() > maximumTokenBytes) return false;
    // Every byte of a multi-byte UTF-8 sequence is at least 0x80, so a byte test finds every
    // scalar at or below U+0020 and U+007F.
    for (unsigned char byte : token) {
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    return true;
}

Bytes ResidentReadRequest::encoded() const {
    nlohmann::json wire = nlohmann::json::object();
    if (kind_ == Case::operatorRead) {
        wire["op"] = "operator-read";
        wire["name"] = name_;
    } else {
        wire["op"] = "keys-list";
        if (project_) wire["project"] = *project_;
    }
    std::string text;
    try {
        // Text that is not UTF-8 cannot be written as JSON.
        text = wire.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        malformedRequest();
    }
    // The limit applies to the finished JSON, with its punctuation and escapes, and is the one
    // decode applies. An operator read spends 32 bytes around the name, so a name that needs no
    // escapes fits up to 4064 bytes here, although decode takes tokens of at most 256.
    if (text.size() > maximumEncodedBytes) malformedRequest();
    return bytesOf(text);
}

ResidentReadRequest ResidentReadRequest::decode(ByteView bytes) {
    if (bytes.empty() || bytes.size() > maximumEncodedBytes) malformedRequest();
    // The parser takes a NUL byte for the end of the text; no JSON text holds one.
    if (std::find(bytes.begin(), bytes.end(), '\0') != bytes.end()) malformedRequest();
    nlohmann::json wire;
    try {
        wire = nlohmann::json::parse(bytes.begin(), bytes.end());
    } catch (const nlohmann::json::exception&) {
        malformedRequest();
    }
    if (!wire.is_object()) malformedRequest();
    auto op = wire.find("op");
    if (op == wire.end() || !op->is_string()) malformedRequest();
    const auto name = optionalString(wire, "name");
    const auto project = optionalString(wire, "project");
    const std::string& operation = op->get_ref<const std::string&>();
    if (operation == "operator-read") {
        // A member that belongs to the other operation is refused rather than ignored, so a
        // project beside an operator read is malformed. A null project counts as absent and
        // passes. Members other than the three looked up here go unnoticed.
        if (project || !name || !validToken(*name)) malformedRequest();
        return operatorRead(*name);
    }
    if (operation == "keys-list") {
        if (name || (project && !validToken(*project))) malformedRequest();
        return keysList(project);
    }
    malformedRequest();
}

SecretBytes ResidentReadResult::framed() const {
    // Made once at its final length: the output may be a credential's value.
    SecretBytes frame(headerBytes + standardOutput.size());
    std::memcpy(frame.data(), magic.data(), magic.size());
    // Unsigned, so that the shifts also work for negative codes: -1 is sent as FF FF FF FF, and
    // 258 as 00 00 01 02.
    const auto code = static_cast<std::uint32_t>(exitCode);
    frame[5] = static_cast<std::uint8_t>(code >> 24);
    frame[6] = static_cast<std::uint8_t>(code >> 16);
    frame[7] = static_cast<std::uint8_t>(code >> 8);
    frame[8] = static_cast<std::uint8_t>(code);
    if (!standardOutput.empty()) std::memcpy(frame.data() + headerBytes, standardOutput.data(), standardOutput.size());
    return frame;
}

ResidentReadResult ResidentReadResult::unframe(ByteView bytes) {
    // The length is tested first, so the comparison never reads past a short answer and the
    // subtraction below cannot wrap around.
    if (bytes.size() < headerBytes || !std::equal(magic.begin(), magic.end(), bytes.begin())) {
        throw ResidentReadError(ResidentReadError::Case::malformedResult);
    }
    if (bytes.size() - headerBytes > maximumOutputBytes) throw ResidentReadError(ResidentReadError::Case::malformedResult);
    std::uint32_t code = 0;
    // Takes the most significant byte first: 00 00 01 02 gives 0, 0, 1 and then 1 * 256 + 2 = 258.
    for (std::size_t i = 5; i < headerBytes; ++i) code = (code << 8) | bytes[i];
    ResidentReadResult result;
    result.exitCode = static_cast<std::int32_t>(code);
    result.standardOutput.assign(bytes.begin() + headerBytes, bytes.end());
    return result;
}

ResidentReadResult ResidentReadResult::error(const std::string& message, std::int32_t exitCode) {
    ResidentReadResult result;
    result.exitCode = exitCode;
    try {
        // If this throws, the fixed document below takes its place: the caller still gets an error
        // document, but without its own message. Both paths get the line feed.
        result.standardOutput = BridgeJSON::encode(ErrorDocument{message}.toJSON());
    } catch (const std::exception&) {
        result.standardOutput = bytesOf(R"({"message":"Could not encode command result","status":"error"})");
    }
    result.standardOutput.push_back('\n');
    return result;
}

void ResidentReadResult::scrub() noexcept {
    // The wipe must come first: clear only sets the length to zero and would leave the old bytes
    // in the buffer.
    wipeBytes(standardOutput);
    standardOutput.clear();
}

}  // namespace vantle
