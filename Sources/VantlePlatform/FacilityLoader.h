#pragma once

// Libraries of the bundle's own that hold what only some runs use (HTTP through libcurl: the
// relay, the release server, invites, presence), loaded on first use. A run that never uses one
// starts without it and without every library it pulls in: the command-line tool and the lanes
// that only read the store map the C and C++ runtimes and libcrypto, not a TLS stack, Kerberos and
// LDAP.
//
// A library becomes part of a process that may hold the protected group, so it is taken only from
// the running executable's own bundle, found from the kernel's record of the running executable
// (/proc/self/exe), never from the environment, an argument, a search path or a file of the
// user's; and only once it has passed the checks the running-code checks trust
// (CodeSignatureCheck::openSignedLibrary): a protected install, a signed manifest, and the digest
// that manifest records for it. What is loaded is the very file that was checked, through its
// descriptor. The test build alone also takes the library from the build tree's bundle when the
// running executable is not part of an installed one (TestHooks::buildTreeBundle).

#include <string_view>

namespace vantle::FacilityLoader {

// The address of the entry `symbol` of the bundle's library at `relativePath` (one of the
// manifest's CodeSigningManifest::signedLibraries()), loading the library on the first call for it.
// Nothing (nullptr) when this process does not run from a bundle, or the library is missing, fails
// a check, does not load or lacks the entry: a library that failed once is not tried again, so
// every later call gives nothing too. Safe under concurrent first use.
void* entry(std::string_view relativePath, const char* symbol);

}  // namespace vantle::FacilityLoader
