#include <cstdio>

// Stands in for this program until it is built: it keeps the bundle's final five-executable
// shape, so the code identity checks run on the real layout.
int main() {
    std::fputs("vt-custody-broker is not part of this build yet\n", stderr);
    return 78;
}
