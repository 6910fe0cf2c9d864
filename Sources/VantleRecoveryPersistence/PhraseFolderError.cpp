/*
 * Maps each archive error case to one fixed sentence, looked up as the error is constructed and
 * handed to the CaseError base with the case.
 */
#include "VantleRecoveryPersistence/PhraseFolderError.h"

namespace vantle {

namespace {

const char* phraseFolderSentence(PhraseFolderError::Case c) noexcept {
    using Case = PhraseFolderError::Case;
    // No default label, so a compiler that warns about unhandled enumerators can flag a new case
    // without a sentence.
    switch (c) {
    case Case::sourceUnavailable: return "The source folder is unavailable";
    case Case::sourceChanged: return "The source folder changed while it was being encrypted";
    case Case::unsafeFilesystemObject: return "The folder contains a link or unsupported filesystem object";
    case Case::outputExists: return "The destination already exists; Vantle will not overwrite it";
    case Case::invalidArchive: return "The encrypted-folder archive is invalid or incomplete";
    case Case::authenticationFailed: return "The encrypted-folder archive failed authentication";
    case Case::materializationFailed: return "The encrypted folder is not fully downloaded; decryption did not start";
    case Case::ioFailure: return "The encrypted-folder operation could not complete safely";
    }
    // Reached only by a value outside the enumerators; without it the function could end without
    // returning.
    return "The encrypted-folder operation could not complete safely";
}

}  // namespace

PhraseFolderError::PhraseFolderError(Case c) : CaseError(c, phraseFolderSentence(c)) {}

}  // namespace vantle
