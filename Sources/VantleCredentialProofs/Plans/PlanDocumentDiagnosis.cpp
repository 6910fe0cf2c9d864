#include "VantleCredentialProofs/Plans/PlanDocumentDiagnosis.h"

#include "VantlePlatform/Text/JoinedText.h"
#include "VantlePlatform/Text/Unicode.h"

namespace vantle::PlanDocumentDiagnosis {

namespace {

constexpr std::string_view documentRoot = "the document";
// Held back for the note of what was left out.
constexpr std::int64_t noteRoom = 61;

std::int64_t diagnosisLength(std::string_view text) {
    return static_cast<std::int64_t>(Unicode::isValidUTF8(text) ? Unicode::graphemeCount(text) : text.size());
}

}  // namespace

std::string path(const std::vector<PathElement>& codingPath) {
    std::string text;
    for (const PathElement& element : codingPath) {
        if (const std::int64_t* index = std::get_if<std::int64_t>(&element)) {
            text += "[" + std::to_string(*index) + "]";
            continue;
        }
        if (!text.empty()) text += ".";
        text += std::get<std::string>(element);
    }
    return text.empty() ? std::string(documentRoot) : text;
}

std::string_view jsonWord(ExpectedType expected) {
    switch (expected) {
    case ExpectedType::string: return "a JSON string";
    case ExpectedType::boolean: return "a JSON true/false";
    case ExpectedType::number: return "a JSON number";
    case ExpectedType::array: return "a JSON array";
    case ExpectedType::other: return "a JSON object";
    }
    return "a JSON object";
}

std::string message(const DecodingFailure& failure, std::string_view subject) {
    const std::string place = path(failure.codingPath);
    const std::string of = std::string(subject);
    switch (failure.kind) {
    case DecodingFailure::Kind::typeMismatch: return "'" + place + "' in the " + of + " must be " + std::string(jsonWord(failure.expected));
    case DecodingFailure::Kind::valueNotFound:
        return "'" + place + "' in the " + of + " is null; it must be " + std::string(jsonWord(failure.expected));
    case DecodingFailure::Kind::keyNotFound: {
        const std::string missing = "The " + of + " is missing the required property '" + failure.key + "'";
        return place == documentRoot ? missing : missing + " at '" + place + "'";
    }
    case DecodingFailure::Kind::dataCorrupted:
        return place == documentRoot ? unreadable(subject) : "The " + of + " could not be read at '" + place + "'";
    }
    return unreadable(subject);
}

std::string unreadable(std::string_view subject) { return "The " + std::string(subject) + " could not be read"; }

std::string compose(const std::vector<std::string>& problems, const std::optional<std::string>& trailer) {
    std::int64_t budget = static_cast<std::int64_t>(maxLength) - (trailer ? diagnosisLength(*trailer) : 0);
    std::vector<std::string_view> parts;
    std::size_t taken = 0;
    for (const std::string& problem : problems) {
        const std::int64_t length = diagnosisLength(problem);
        if (taken > 0 && budget - length < noteRoom) break;
        parts.push_back(problem);
        budget -= length + 1;
        ++taken;
    }
    const std::size_t leftOut = problems.size() - taken;
    std::string note;
    if (leftOut == 1) note = "(1 further problem not shown.)";
    if (leftOut > 1) note = "(" + std::to_string(leftOut) + " further problems not shown.)";
    if (!note.empty()) parts.push_back(note);
    if (trailer) parts.push_back(*trailer);
    return joined(parts, " ");
}

}  // namespace vantle::PlanDocumentDiagnosis
