#include "Vantle/CodeIdentity/PrivateCodeVerificationLane.h"

#include <cstdio>
#include <string>
#include <vector>

// The code-identity lane is offered the arguments first; otherwise this stands in for the app
// until it is built: it keeps the bundle's final five-executable shape, so the code identity
// checks run on the real layout.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    vantle::PrivateCodeVerificationLane::handleIfRequested(args);
    std::fputs("Vantle is not part of this build yet\n", stderr);
    return 78;
}
