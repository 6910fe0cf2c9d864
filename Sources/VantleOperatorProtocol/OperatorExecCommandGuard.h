#pragma once

// The command guard of `operator exec`: the value goes to the program's standard input, so a
// program that would take that input as program text (a shell, an interpreter with no program of
// its own) or turn it into another command's arguments (xargs) is refused before anything is
// read. Only the words of the command are judged, never the contents of a file they name.
//
// The grammar judges the words as typed (check). The exec operation judges them again with each
// word's program as it resolves on the child's search path, links followed (checkResolved), so a
// link named after a harmless tool that points to a shell is refused as the shell. The program
// word itself is judged by the file the exec has opened and then starts. The string `env -S`
// (--split-string) splits is judged as the words env makes of it. A renamed copy of a shell, or an
// interpreter told to read its input as code by a module (`python3 -m code`), is beyond a guard
// of names.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::OperatorExecCommandGuard {

// Programs that run another program, looked through to the program they run.
bool isWrapper(std::string_view programName) noexcept;
// Programs that turn their standard input into the arguments of another command.
bool isArgumentBuilder(std::string_view programName) noexcept;
// Arguments that tell an interpreter to read its program from standard input.
bool isStdinProgramToken(std::string_view word) noexcept;

struct Family {
    enum class Case { shell, interpreter };
    Case kind = Case::shell;
    // interpreter: short options that take the program inline (compared as written) and long
    // options that do (whole words, compared lowercased).
    std::string inlineFlags;
    std::vector<std::string_view> inlineLongFlags;
};

// The program name of a word: its last path component when it holds "/", else the word.
std::string programName(std::string_view word);

// The family of a program file name: trailing digits and dots removed ("python3.12" is python),
// then lowercased, then looked up. Nothing for any other name, an empty one included.
std::optional<Family> family(std::string_view fileName);

// The part of the command the guard judges: the whole command unless its program is a wrapper;
// for a wrapper, the command from the first later word whose program has a family, or nothing
// when none has. An `env -S` string it cannot split throws the refusal `check` gives that command.
std::optional<std::vector<std::string>> interpreterArgv(const std::vector<std::string>& command);

// "Refusing to write the credential to `<interpreter>`: <detail>, so the credential would ..."
std::string programFromStdinMessage(std::string_view interpreter, std::string_view detail);

// Returns when the command may receive a value; throws OperatorExecError `noCommand` for an empty
// command or program word, and `unsafeCommand` with the guard's sentence for a refused one.
void check(const std::vector<std::string>& command);

// The file name a word runs as once found on the search path with links followed ("dash" for
// "sh" on Debian); nothing when it names no executable file.
using ResolvedProgramName = std::function<std::optional<std::string>(std::string_view word)>;

// check, where a word also counts as the program it resolves to: a word is a wrapper, an argument
// builder or of a family when its program name as written or its resolved file name is. The
// sentences name the program as written.
void checkResolved(const std::vector<std::string>& command, const ResolvedProgramName& resolvedName);

}  // namespace vantle::OperatorExecCommandGuard
