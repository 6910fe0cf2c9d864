#include "VantleOperatorProtocol/OperatorExecCommandGuard.h"

#include "VantleOperatorProtocol/OperatorExecError.h"

#include <algorithm>
#include <array>
#include <span>

namespace vantle::OperatorExecCommandGuard {

namespace {

using Words = std::vector<std::string>;

// The wrappers of the design, with the Linux programs that likewise run the program named after
// their own options (busybox runs its applets, `busybox sh` among them).
constexpr std::array<std::string_view, 14> wrapperNames{"command", "env",     "gtimeout", "ionice",  "nice", "nohup",   "stdbuf",
                                                        "time",    "timeout", "setsid",   "taskset", "chrt", "busybox", "sudo"};
constexpr std::array<std::string_view, 1> argumentBuilderNames{"xargs"};
constexpr std::array<std::string_view, 4> stdinProgramTokens{"-", "--stdin", "/dev/stdin", "/dev/fd/0"};

// The shells of the design, with the Debian shells that are not one of them under another name
// (rbash is bash restricted; lksh is mksh's legacy form).
constexpr std::array<std::string_view, 14> shellNames{"bash", "sh",   "zsh",  "dash",  "ksh",  "mksh", "ash",
                                                      "csh",  "tcsh", "fish", "rbash", "lksh", "posh", "yash"};

struct InterpreterRow {
    std::vector<std::string_view> names;
    std::string_view inlineFlags;
    std::vector<std::string_view> inlineLongFlags;
};

const std::vector<InterpreterRow>& interpreterRows() {
    static const std::vector<InterpreterRow> rows{
        {{"python", "pypy"}, "c", {"--command"}},
        {{"node", "nodejs", "bun", "deno", "qjs"}, "ep", {"--eval", "--print"}},
        {{"ruby", "jruby"}, "e", {}},
        {{"perl"}, "eE", {}},
        {{"php"}, "r", {"--run"}},
        {{"osascript", "lua", "tclsh", "expect", "swift", "r", "rscript", "julia", "groovy"}, "e", {"--eval"}},
    };
    return rows;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view word) noexcept {
    return std::find(set.begin(), set.end(), word) != set.end();
}

std::string lowercased(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

// What the guard knows of one word: its program name as written, and the file name it resolves
// to when the caller resolves words.
struct Program {
    std::string written;
    std::optional<std::string> resolved;

    bool any(bool (*test)(std::string_view) noexcept) const { return test(written) || (resolved && test(*resolved)); }
    std::optional<Family> family() const {
        if (auto found = OperatorExecCommandGuard::family(written)) return found;
        return resolved ? OperatorExecCommandGuard::family(*resolved) : std::nullopt;
    }
};

using Describe = std::function<Program(const std::string& word)>;

Describe asWritten() {
    return [](const std::string& word) { return Program{programName(word), std::nullopt}; };
}

// The words `env -S` makes of its argument, as env splits it: at blanks and at "\_" outside
// double quotes; single quotes keep everything but "\\" and "\'", double quotes keep blanks; a
// backslash escapes the next character ("\c" ends the string), and "#" at the start of a word
// ends it as well. Variable references are left as written: the guard judges program names, and
// a name env would build from the environment is no name it can judge.
Words splitString(std::string_view text) {
    Words words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    const auto endWord = [&] {
        if (inWord) words.push_back(word);
        word.clear();
        inWord = false;
    };
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        if (quote == '\'') {
            if (c == '\\' && index + 1 < text.size() && (text[index + 1] == '\\' || text[index + 1] == '\''))
                word += text[++index];
            else if (c == '\'')
                quote = 0;
            else
                word += c;
            continue;
        }
        if (c == '\\' && index + 1 < text.size()) {
            const char next = text[++index];
            if (next == 'c') break;
            if (next == '_' && !quote) {
                endWord();
                continue;
            }
            inWord = true;
            switch (next) {
            case '_': word += ' '; break;
            case 'n': word += '\n'; break;
            case 't': word += '\t'; break;
            case 'r': word += '\r'; break;
            case 'f': word += '\f'; break;
            case 'v': word += '\v'; break;
            default: word += next; break;
            }
            continue;
        }
        if (quote == '"') {
            if (c == '"')
                quote = 0;
            else
                word += c;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            endWord();
            continue;
        }
        if (c == '#' && !inWord) break;
        word += c;
        inWord = true;
    }
    endWord();
    return words;
}

// decision OPR-28
// Whether a long option is "--split-string" (as getopt takes it, any unambiguous prefix from
// "--s" on), with its argument when it carries one after "=".
bool isSplitStringOption(std::string_view word, std::optional<std::string_view>& attached) {
    constexpr std::string_view full = "split-string";
    if (!word.starts_with("--") || word.size() < 3) return false;
    std::string_view name = word.substr(2);
    attached.reset();
    if (const auto equals = name.find('='); equals != std::string_view::npos) {
        attached = name.substr(equals + 1);
        name = name.substr(0, equals);
    }
    return !name.empty() && full.starts_with(name);
}

// The command with every `env -S <string>` (and `--split-string`, and `-S` inside a cluster of
// env's short options) replaced by the words env splits the string into, as env itself would run
// them: `env -S 'bash -c x'` is judged as `env bash -c x`. The words of a split string can name
// env again; they are expanded in turn.
Words withSplitStrings(const Words& command, const Describe& describe) {
    Words words = command;
    if (words.empty()) return words;
    // env runs as the command's program, or as the program of a wrapper before it.
    const bool wrapped = describe(words.front()).any(isWrapper);
    for (std::size_t index = 0; index < words.size() && (index == 0 || wrapped); ++index) {
        const Program program = describe(words[index]);
        if (program.written != "env" && program.resolved != std::optional<std::string>("env")) continue;
        // env's options come before its first other word; "--" ends them.
        std::size_t option = index + 1;
        bool splitOne = false;
        while (option < words.size() && words[option].size() > 1 && words[option].starts_with('-') && words[option] != "--") {
            const std::string word = words[option];
            std::optional<std::string_view> attached;
            std::optional<std::string> split;
            std::size_t taken = 1;
            bool takesNext = false;
            if (word.starts_with("--")) {
                if (isSplitStringOption(word, attached)) {
                    if (attached)
                        split = std::string(*attached);
                    else
                        takesNext = true;
                } else if (word.find('=') == std::string::npos &&
                           (std::string_view("--unset").starts_with(word) || std::string_view("--chdir").starts_with(word))) {
                    ++option;  // the option's own argument
                }
            } else {
                // A cluster of short options: -u and -C take the rest of the word (or the next
                // word) as their argument; -S takes it as the string to split.
                for (std::size_t letter = 1; letter < word.size(); ++letter) {
                    const char c = word[letter];
                    if (c == 'S') {
                        if (letter + 1 < word.size())
                            split = word.substr(letter + 1);
                        else
                            takesNext = true;
                        break;
                    }
                    if (c == 'u' || c == 'C') {
                        if (letter + 1 == word.size()) ++option;
                        break;
                    }
                }
            }
            if (takesNext) {
                if (option + 1 >= words.size()) break;
                split = words[option + 1];
                taken = 2;
            }
            if (!split) {
                ++option;
                continue;
            }
            const Words made = splitString(*split);
            const auto at = words.begin() + static_cast<std::ptrdiff_t>(option);
            words.erase(at, at + static_cast<std::ptrdiff_t>(taken));
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(option), made.begin(), made.end());
            splitOne = true;
            // The split words are env's next words: its options may go on among them.
        }
        if (!splitOne) continue;
        // The program env runs: its first word after the options and the NAME=VALUE settings. A
        // split string expands "${NAME}", so a name made of one is no name the guard can judge.
        std::size_t named = option < words.size() && words[option] == "--" ? option + 1 : option;
        while (named < words.size() && words[named].find('=') != std::string::npos && !words[named].starts_with('=')) ++named;
        if (named < words.size() && words[named].find("${") != std::string::npos)
            throw OperatorExecError::unsafeCommand("Refusing to run `env -S` with a program named by a variable (`" + words[named] +
                                                   "`): the guard cannot tell whether it reads the credential as its program. Name "
                                                   "the program itself.");
    }
    return words;
}

// The index of the first word of the part to judge; nothing when there is nothing to judge.
std::optional<std::size_t> judgedStart(const Words& command, const Describe& describe) {
    if (command.empty()) return std::nullopt;
    if (!describe(command.front()).any(isWrapper)) return 0;
    for (std::size_t index = 1; index < command.size(); ++index)
        if (describe(command[index]).family()) return index;
    return std::nullopt;
}

bool isInlineFlag(std::string_view word, const Family& family) {
    if (std::find(family.inlineLongFlags.begin(), family.inlineLongFlags.end(), lowercased(word)) != family.inlineLongFlags.end())
        return true;
    if (word.size() < 2 || !word.starts_with('-') || word.starts_with("--")) return false;
    return word.substr(1).find_first_of(family.inlineFlags) != std::string_view::npos;
}

void judge(const Words& typed, const Describe& describe) {
    if (typed.empty() || typed.front().empty()) throw OperatorExecError::noCommand();
    const Words command = withSplitStrings(typed, describe);
    // An argument builder is refused wherever it stands: among the words as typed, and among
    // the words env's split strings make of them (a word env would drop as a comment is judged
    // as typed all the same, as a program that is not env may read it otherwise).
    for (const Words* words : {&typed, &command}) {
        for (const std::string& word : *words) {
            const Program program = describe(word);
            if (program.any(isArgumentBuilder)) {
                throw OperatorExecError::unsafeCommand(
                    "Refusing to run `" + program.written +
                    "`: it turns its stdin into the arguments of another command, so the credential would appear in a process listing. "
                    "Have the consumer read the value from stdin itself.");
            }
        }
    }
    const auto start = judgedStart(command, describe);
    if (!start) return;
    const Program program = describe(command[*start]);
    const std::optional<Family> found = program.family();
    if (!found) return;
    const std::string& n = program.written;
    if (found->kind == Family::Case::shell) {
        throw OperatorExecError::unsafeCommand(
            "Refusing to run the credential into `" + n + "`. A shell reads its script from stdin (`" + n + " -s`, or `" + n +
            "` with no script), and `" + n +
            " -c` can compose the same trap one level down where nothing can inspect it. `operator exec` spawns the command directly, "
            "so no shell is needed in between: put the program in a file and name it, or name the consumer itself.");
    }
    const auto rest = std::span(command).subspan(*start + 1);
    for (const std::string& word : rest) {
        if (isStdinProgramToken(word))
            throw OperatorExecError::unsafeCommand(
                programFromStdinMessage(n, "`" + n + " " + word + "` means *read the program from stdin*"));
    }
    for (const std::string& word : rest)
        if (!word.starts_with('-')) return;
    for (const std::string& word : rest)
        if (isInlineFlag(word, *found)) return;
    throw OperatorExecError::unsafeCommand(programFromStdinMessage(n, "`" + n + "` with no program reads its program from stdin"));
}

}  // namespace

bool isWrapper(std::string_view programName) noexcept { return contains(wrapperNames, programName); }
bool isArgumentBuilder(std::string_view programName) noexcept { return contains(argumentBuilderNames, programName); }
bool isStdinProgramToken(std::string_view word) noexcept { return contains(stdinProgramTokens, word); }

std::string programName(std::string_view word) {
    if (word.find('/') == std::string_view::npos) return std::string(word);
    // As a path's last component: trailing slashes do not count.
    while (word.size() > 1 && word.ends_with('/')) word.remove_suffix(1);
    const auto slash = word.rfind('/');
    if (word == "/") return "/";
    return std::string(word.substr(slash + 1));
}

std::optional<Family> family(std::string_view fileName) {
    while (!fileName.empty() && ((fileName.back() >= '0' && fileName.back() <= '9') || fileName.back() == '.')) fileName.remove_suffix(1);
    if (fileName.empty()) return std::nullopt;
    const std::string name = lowercased(fileName);
    if (contains(shellNames, name)) return Family{Family::Case::shell, {}, {}};
    for (const InterpreterRow& row : interpreterRows()) {
        if (std::find(row.names.begin(), row.names.end(), name) != row.names.end())
            return Family{Family::Case::interpreter, std::string(row.inlineFlags), row.inlineLongFlags};
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> interpreterArgv(const std::vector<std::string>& typed) {
    const Words command = withSplitStrings(typed, asWritten());
    const auto start = judgedStart(command, asWritten());
    if (!start) return std::nullopt;
    return std::vector<std::string>(command.begin() + static_cast<std::ptrdiff_t>(*start), command.end());
}

std::string programFromStdinMessage(std::string_view interpreter, std::string_view detail) {
    const std::string n(interpreter);
    return "Refusing to write the credential to `" + n + "`: " + std::string(detail) +
           ", so the credential would arrive as the program's source text and the interpreter's error output would print it verbatim. "
           "Put the program in a file and run `operator exec <name> -- " +
           n + " <file>`, or supply it inline (`" + n + " -c '\u2026'`) so stdin stays ordinary data.";
}

void check(const std::vector<std::string>& command) { judge(command, asWritten()); }

void checkResolved(const std::vector<std::string>& command, const ResolvedProgramName& resolvedName) {
    judge(command, [&resolvedName](const std::string& word) {
        Program program{programName(word), std::nullopt};
        if (!word.empty()) program.resolved = resolvedName(word);
        return program;
    });
}

}  // namespace vantle::OperatorExecCommandGuard
