/*
 * Compares a candidate's fingerprint with the gathered references and words the outcome. report()
 * collects the matches and passes them with the sweep's counts to CredentialIdentifyReport::make,
 * which picks one of two notes by whether there was a match. The counts, unswept list and provider
 * identity come from the caller and are carried through unchanged.
 */
#include "VantleCredentialProofs/Probes/CredentialIdentifySweep.h"

#include "VantlePlatform/Text/PlatformWords.h"

namespace vantle {

namespace {

std::string matchNote() {
    return "A keychain or project-keys match means the candidate IS a value " + std::string(PlatformWords::thisComputer) +
           " custodies right now. A register match means it IS the value an incident recorded \u2014 at discovery (the leak) or as "
           "its stored replacement.";
}

// The total is the sum of the rows the caller reported, not a count of compared references. Rows
// of 12 "stored project keys" and 3 "register fingerprints" read as 15 references, followed by
// "(12 stored project keys, 3 register fingerprints)".
std::string absenceNote(const std::vector<CredentialIdentifySweptClass>& swept, std::size_t unswept) {
    std::int64_t total = 0;
    for (const auto& sweptClass : swept) total += sweptClass.rows;
    std::string note =
        "No match among the " + std::to_string(total) + " references " + std::string(PlatformWords::thisComputer) + " holds (";
    for (std::size_t index = 0; index < swept.size(); ++index) {
        if (index > 0) note += ", ";
        note += std::to_string(swept[index].rows) + " " + swept[index].referenceClass;
    }
    note +=
        "). That means NOT AMONG WHAT THIS COMPUTER CUSTODIES OR EVER FINGERPRINTED \u2014 never \"not one of ours\". A credential can "
        "exist on planes this sweep cannot read";
    // The note text so far has no full stop, so each ending has to supply one.
    if (unswept == 0) return note + ".";
    return note + ", and " + std::to_string(unswept) + " local credential(s) could not be swept \u2014 see unswept.";
}

}  // namespace

CredentialIdentifyReport CredentialIdentifyReport::make(std::vector<CredentialIdentifyMatch> matches,
                                                        std::vector<CredentialIdentifySweptClass> swept,
                                                        std::vector<CredentialIdentifyUnswept> unswept,
                                                        std::optional<CredentialProviderIdentity> providerIdentity) {
    CredentialIdentifyReport report;
    // The note must be made before the moves below: a moved-from matches would look empty and
    // yield the absence note.
    report.note = matches.empty() ? absenceNote(swept, unswept.size()) : matchNote();
    report.matches = std::move(matches);
    report.swept = std::move(swept);
    report.unswept = std::move(unswept);
    report.providerIdentity = std::move(providerIdentity);
    return report;
}

CredentialIdentifyReport CredentialIdentifySweep::report(const CredentialFingerprint& candidate, const std::vector<Reference>& references,
                                                         std::vector<CredentialIdentifySweptClass> swept,
                                                         std::vector<CredentialIdentifyUnswept> unswept,
                                                         std::optional<CredentialProviderIdentity> providerIdentity) {
    std::vector<CredentialIdentifyMatch> matches;
    for (const auto& reference : references) {
        if (!CredentialFingerprinter::matches(candidate, reference.fingerprint)) continue;
        // A candidate found in several places gets one entry for each, duplicates included.
        matches.push_back(
            CredentialIdentifyMatch{reference.coordinate, reference.source, reference.fingerprint.rawValue(), reference.incidentId});
    }
    return CredentialIdentifyReport::make(std::move(matches), std::move(swept), std::move(unswept), std::move(providerIdentity));
}

}  // namespace vantle
