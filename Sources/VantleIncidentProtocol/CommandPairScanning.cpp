/*
 * Reads option words and values into a map that serves both as the result and as the record of
 * options already met.
 */
#include "VantleIncidentProtocol/CommandPairScanning.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"

#include <algorithm>

namespace vantle {

CommandPairScanning::Values CommandPairScanning::scan(const std::vector<std::string>& words, const Rules& rules) {
    auto refuse = [](std::string sentence) { throw CredentialError::invalid(std::move(sentence)); };
    Values values;
    for (std::size_t index = 0; index < words.size(); index += 2) {
        const std::string& option = words[index];
        if (!option.starts_with("--")) refuse("Unexpected argument: " + option);
        // This test must come before the value is read: with three words, index 2 has no partner
        // at 3.
        if (index + 1 >= words.size()) refuse("Missing argument after " + option);
        if (std::find(rules.options.begin(), rules.options.end(), option) == rules.options.end()) {
            if (rules.unknownRefusal) refuse(std::string(*rules.unknownRefusal));
            refuse("Unknown option: " + option);
        }
        const std::string& value = words[index + 1];
        // The hook sees a repeated option's value too, so its refusal wins over the once-only one.
        if (rules.onRead) rules.onRead(option, value);
        const bool repeats = std::find(rules.repeatable.begin(), rules.repeatable.end(), option) != rules.repeatable.end();
        if (values.contains(option) && !repeats) refuse(option + " may be provided once");
        // Reached a second time only by a repeatable option, whose earlier value is overwritten.
        values[option] = value;
    }
    return values;
}

}  // namespace vantle
