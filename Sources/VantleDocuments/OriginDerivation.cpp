/*
 * Fills in a request's origin from the caller's options, environment variables and working
 * directory. resolve settles each field by itself: a given option wins, and the matching detector
 * runs only for a field left open. The harness is told by which variables exist, whereas model and
 * session are taken from a variable's value. The project comes from the folder tree, climbing from
 * the working directory to the root. Nothing is kept between calls.
 */
#include "VantleDocuments/OriginDerivation.h"

#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

#include <system_error>

namespace vantle::OriginDerivation {

namespace {

bool has(const Environment& environment, const std::string& name) { return environment.count(name) != 0; }

bool hasPrefix(const Environment& environment, std::string_view prefix) {
    // The map is ordered, so the first name not below the prefix decides.
    auto it = environment.lower_bound(std::string(prefix));
    // A name shorter than the prefix is cut at its own end and so compares unequal. For "PI_", a
    // first candidate "PI_MODEL" matches, while "PWD" does not.
    return it != environment.end() && std::string_view(it->first).substr(0, prefix.size()) == prefix;
}

std::optional<std::string> firstOf(const Environment& environment, std::initializer_list<const char*> names) {
    // An existing variable with an empty value still counts as found and ends the search.
    for (const char* name : names)
        if (auto it = environment.find(name); it != environment.end()) return it->second;
    return std::nullopt;
}

std::optional<std::string> projectName(const std::string& component) {
    if (component.empty() || !Unicode::isValidUTF8(component)) return std::nullopt;
    // Lower-cased before the check, so a folder "MyApp" is accepted as "myapp".
    std::string lowered = Unicode::lowercased(component);
    if (!AgentGrammar::isIdentifier(lowered, 64)) return std::nullopt;
    return lowered;
}

// The last path component as a file URL names it: trailing slashes do not count.
std::string lastComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    if (trimmed == "/") return "/";
    auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// "." and ".." removed lexically, as standardising a file URL does (no links resolved).
std::filesystem::path standardized(const std::filesystem::path& path) {
    // A relative path is placed under the root, not under the process's current directory:
    // "work/app" becomes "/work/app".
    std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::path("/") / path;
    std::filesystem::path normal = absolute.lexically_normal();
    // Normalising "/a/b/." leaves "/a/b/", whose parent is "/a/b". Without the cut, the walk in
    // deriveProject would visit that folder twice.
    std::string text = normal.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

AgentRequestOrigin resolve(const Environment& environment, const std::filesystem::path& workingDirectory, const OriginOptions& options) {
    AgentRequestOrigin origin;
    origin.harness = options.harness ? *options.harness : detectHarness(environment);
    origin.model = options.model ? options.model : detectModel(environment);
    origin.project = options.project ? options.project : deriveProject(workingDirectory);
    origin.sessionId = options.session ? options.session : detectSession(environment);
    return origin;
}

std::string detectHarness(const Environment& environment) {
    // The order of the tests is the precedence: with both CODEX_HOME and CLAUDE_PROJECT_DIR set,
    // the answer is "codex".
    if (has(environment, "CODEX_HOME")) return "codex";
    if (has(environment, "CODEX_SESSION_ID")) return "codex";
    if (has(environment, "PI_SESSION_ID")) return "pi";
    if (has(environment, "PI_HOME")) return "pi";
    if (hasPrefix(environment, "PI_")) return "pi";
    if (has(environment, "CLAUDE_PROJECT_DIR")) return "claude";
    if (hasPrefix(environment, "CLAUDE_CODE")) return "claude";
    if (has(environment, "HERMES_SESSION_ID")) return "hermes";
    if (hasPrefix(environment, "HERMES_")) return "hermes";
    return "shell";
}

std::optional<std::string> detectModel(const Environment& environment) {
    return firstOf(environment, {"CODEX_MODEL", "PI_MODEL", "CLAUDE_MODEL", "HERMES_MODEL", "MODEL"});
}

std::optional<std::string> detectSession(const Environment& environment) {
    return firstOf(environment, {"CODEX_SESSION_ID", "PI_SESSION_ID", "CLAUDE_SESSION_ID", "HERMES_SESSION_ID"});
}

std::optional<std::string> deriveProject(const std::filesystem::path& workingDirectory) {
    std::filesystem::path folder = standardized(workingDirectory);
    for (;;) {
        std::error_code error;
        // A ".git" folder or file (a worktree's) marks the repository root; a symbolic link
        // named so counts too, and is not followed.
        if (std::filesystem::exists(std::filesystem::symlink_status(folder / ".git", error))) {
            // A repository whose folder name is no identifier does not end the walk; the next one
            // above it may still give the name.
            if (auto name = projectName(lastComponent(folder.string()))) return name;
        }
        std::filesystem::path parent = folder.parent_path();
        // The root is its own parent, so the loop ends there, after the root itself has been
        // tested.
        if (parent == folder || parent.empty()) break;
        folder = parent;
    }
    return projectName(lastComponent(workingDirectory.string()));
}

}  // namespace vantle::OriginDerivation
