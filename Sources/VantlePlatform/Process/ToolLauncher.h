#pragma once

// The launcher of programs that are not ours and receive a value (the production tool, a transfer
// destination command): a small program of the bundle, set-group-ID to a group of the install that
// owns nothing (root:<group>-run 2755), through which every such program starts while the app
// keeps the protected group at the door. The kernel judges dumpability again at every exec, so a
// program that merely starts from a file the person may not read hands the value on to the first
// readable program it execs (a wrapper's /usr/bin/python3). The launcher instead makes the run
// group the real group of the process and the person's group its effective and saved one, and only
// then executes the judged program: as long as the real and effective groups differ, every exec of
// the chain is secure-execution and undumpable and Python leaves its user site off; and since none
// of its ids is the person's group any more once a shell makes the effective group the real one
// (dash and bash do so unless run with -p), the kernel's ptrace check keeps every later process of
// the chain out of the person's reach too. That makes the run group itself a credential: a
// process of the person's that held it could trace every process of a chain after its shell. So
// the launcher lies in a folder only the protected group may pass (root:<group> 0750): the app
// opens it by descriptor with the group held for that open, and its child executes that
// descriptor; the person's own execve of it is refused. decisions PLT-17, PLT-19
//
// Its protocol is fixed and checked; anything else ends it with status 127 before it runs anything:
//  - argv[1] onwards: the program's argument vector, its argv[0] first (at least that one);
//  - descriptor 3: the program, open for reading and judged by the app (a plain file of root's
//    that no group or other user may change, executable);
//  - descriptor 4: the read end of a pipe with the program's whole environment, each entry
//    "NAME=value" ended by a NUL byte, at most environmentLimit bytes, then the end of the pipe;
//  - descriptor 5: the write end of a pipe that the launcher closes by its exec: when it cannot
//    start the program it writes the error number there (four bytes) first;
//  - no other descriptor above 2 (the launcher closes any it finds);
//  - its own environment is empty, and it was started through its set-group-ID bit: its real and
//    effective user are one, its effective and saved group one (the run group), its real group
//    another (the person's).
// It also sets the process's core-file limit to zero, hard and soft: a process of the chain that a
// shell made dumpable again holds no core file its user could read.

#include "VantlePlatform/Files/FileDescriptor.h"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace vantle::ToolLauncher {

inline constexpr int programDescriptor = 3;
inline constexpr int environmentDescriptor = 4;
inline constexpr int statusDescriptor = 5;
inline constexpr std::size_t environmentLimit = 65536;
// The launcher's mode as the install sets it (root:<group>-run).
inline constexpr mode_t installedMode = 02755;
// Its folder's mode as the install sets it (root:<protected group>): only the group may pass it.
inline constexpr mode_t installedFolderMode = 0750;

// The run group's name: the protected group's name followed by "-run".
std::string runGroupName();
// Its id from the group database; nothing when there is none.
std::optional<gid_t> runGroupId();

// The launcher's place as installed: the installed bundle's Contents/Launcher/vt-tool-launch.
std::filesystem::path installedPath();

// The launcher opened for executing by descriptor and checked as the install sets it: walked to
// as a file of the install (InstallSettings::openRootsFile: root's alone all the way, no link), in
// a folder of root's and the protected group with exactly installedFolderMode, opened there with
// the group held for that one open; a plain file of root's, of the run group, with exactly
// installedMode; the run group exists and is neither root's group, the protected group nor this
// process's real group. Throws ChildProcessError(couldNotLaunch) with a sentence that says what to
// do otherwise (an install made before the launcher had its folder is one to install again).
FileDescriptor open();

// The launcher's whole run, from its main: checks the protocol, sets the groups and the core-file
// limit, and executes the program. Never returns.
[[noreturn]] void run(int argc, char** argv) noexcept;

}  // namespace vantle::ToolLauncher
