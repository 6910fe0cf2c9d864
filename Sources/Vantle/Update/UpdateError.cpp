/*
 * Pairs each refusal case with one fixed sentence and hands both to the CaseError base when the
 * error is constructed. The numeric code does not come from here but from the case's position in
 * the enum, so the order of the labels below has no effect on it.
 */
#include "Vantle/Update/UpdateError.h"

namespace vantle {

namespace {

const char* updateSentence(UpdateError::Case c) {
    using Case = UpdateError::Case;
    switch (c) {
    case Case::unzipFailed: return "The update archive could not be expanded.";
    case Case::noAppInArchive: return "The update archive did not contain the app.";
    case Case::wouldDowngradeOperatorBuild:
        return "This update would replace the provisioned operator build with a distribution build and lose access to operator "
               "credentials. Refusing; reinstall with `make install`.";
    case Case::codeIdentityRejected: return "The update did not satisfy Vantle's private code identity.";
    case Case::manifestRejected: return "The local update manifest was malformed or did not satisfy the release authority.";
    case Case::artifactIntegrityRejected: return "The update archive did not match the signed artifact digest.";
    case Case::notStrictlyNewer: return "The local update is not strictly newer than the installed version.";
    case Case::candidateVersionMismatch: return "The signed manifest version did not match the candidate app.";
    case Case::unsafeTemporaryDirectory: return "The update temporary directory could not be canonicalized safely.";
    case Case::installNeedsAuthentication:
        return "Installing the update needs an administrator's password, which an unattended update cannot ask for; install it "
               "from the Vantle menu.";
    }
    // Reached only by a value outside the named cases, such as one cast from an integer. Without
    // this return, such a value would run off the end of the function, which is undefined
    // behaviour.
    return "The update archive could not be expanded.";
}

}  // namespace

UpdateError::UpdateError(Case c) : CaseError(c, updateSentence(c)) {}

}  // namespace vantle
