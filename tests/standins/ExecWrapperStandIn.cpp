// Plays a compiled wrapper that is not ours and receives a value (a transfer destination command
// as a vendor might ship one): it executes the program its first argument names with the rest of
// its arguments, its standard input and environment unchanged, so that the value goes on to a
// readable program such as /usr/bin/python3 or /bin/sh. For tests only.

#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    ::execv(argv[1], argv + 1);
    return 127;
}
