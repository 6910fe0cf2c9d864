#pragma once

// Where an ingested operator credential value comes from: a file named on the command line, or
// the whole of standard input, either taken as the value itself or as a JSON document from which
// an RFC 6901 pointer picks one string. The value itself never travels here.

#include <optional>
#include <string>

namespace vantle {

struct OperatorIngestSource {
    enum class Case { file, stdin };

    Case kind = Case::stdin;
    std::string path;                        // file only, as given
    std::optional<std::string> jsonPointer;  // either case

    static OperatorIngestSource file(std::string path, std::optional<std::string> jsonPointer = std::nullopt) {
        return {Case::file, std::move(path), std::move(jsonPointer)};
    }
    static OperatorIngestSource standardInput(std::optional<std::string> jsonPointer = std::nullopt) {
        return {Case::stdin, {}, std::move(jsonPointer)};
    }

    // The path as given, or "standard input".
    std::string sourceDescription() const { return kind == Case::file ? path : std::string("standard input"); }

    friend bool operator==(const OperatorIngestSource&, const OperatorIngestSource&) = default;
};

}  // namespace vantle
