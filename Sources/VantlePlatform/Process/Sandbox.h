#pragma once

// The confinement of the small processes that read what a stranger sends: the custody broker
// parses a request document from its caller, and every connection of vt-assistd parses SSH
// packets from whoever reached the tunnel. A fault in that parsing must not become a way to run
// code of the attacker's choice with the person's rights, to read another process's memory or to
// reach the stores of secrets by a path the program never takes. So, as OpenSSH's sandbox does,
// each program, once its setup is done (its files, sockets and keys open), sets no-new-privileges
// and installs a system-call filter of the calls it still makes, one filter per program, kept
// here in one place:
//
// - Every other call fails with EPERM, so that a library that tries something optional (a locale
//   file, a configuration it does not need) takes its ordinary error path.
// - Memory is never mapped or made executable after that point (mmap or mprotect with
//   PROT_EXEC fail): no code that was not loaded at start runs.
// - Calls that only an attack makes end the whole process at once: tracing or reading another
//   process (ptrace, process_vm_readv/writev), starting a program (execve, execveat), loading
//   code into the kernel.
// - A call of another architecture's numbering (the 32-bit entry on x86-64) ends the process.
//
// The filters differ in their scope. The broker is confined whole: one request, one answer, no
// child. vt-assistd runs the person's commands for a granted peer, and a filter is inherited by
// every program a confined thread starts: its commands must run as the person's own. So, as
// OpenSSH's privilege separation keeps only the network-facing part confined, the assist profile
// confines the calling thread alone (the thread that serves one connection, from its first byte
// on), and the commands are started by a thread of the server that is not confined. A confined
// thread still shares its memory with that one: it refuses what a fault would call directly,
// while a separate process for the packets would be the stronger wall, which libssh's one
// session per connection does not allow without handing its keys across.

#include <filesystem>
#include <vector>

namespace vantle::Sandbox {

enum class Profile {
    // One connection of vt-assistd: its socket, the pipes of its commands, waiting for and ending
    // those commands through their process descriptors. No file is opened, no socket made.
    assistServer,
    // The custody broker after its launch check: its two pipes and the item store under the state
    // root. No socket, no child process.
    custodyBroker,
    // The update's privileged step once it knows its installation: folders and files by
    // descriptor beside the install location and in the caller's work folder, their owners and
    // modes, the exchange. No socket, no child process.
    updateInstallStep,
    // The recovery helper, a windowed program that shows and reads the Recovery Phrase. Its
    // window system and toolkit make too many calls for a list of allowed ones, so its filter
    // names what it refuses: every socket but a Unix one (the display and the accessibility bus
    // are Unix sockets, and no word may leave by the network), starting a program, and tracing or
    // reading another process. Those fail with EPERM. Its files are limited by limitFiles.
    recoveryHelper,
};

// Sets no-new-privileges and installs the profile's filter: for the calling thread (and the
// threads it starts later) with assistServer, for every thread of the process with
// custodyBroker and updateInstallStep. There is no way back. Throws SystemError when the kernel refuses; the caller
// must then stop rather than parse anything unconfined.
void apply(Profile profile);

// The folders a process may still write below, everything else read-only.
struct FileLimits {
    std::vector<std::filesystem::path> writable;
};

// Limits every thread of the process, with Landlock, to reading the whole file system and
// writing (creating, replacing, removing) only below the given folders that exist; a folder
// that does not exist is left out. No program may be started from anywhere. There is no way
// back. Returns false, doing nothing, when the kernel has no Landlock or a system-call filter
// keeps it from this process; throws SystemError when it has it and refuses.
bool limitFiles(const FileLimits& limits);

}  // namespace vantle::Sandbox
