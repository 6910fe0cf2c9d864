/*
 * Answers device-owner checks and prompts in the test build from script files, one line per
 * question. Both public functions ask the overrides for their script's path, give nothing when
 * none is set, and otherwise take the file's first line. The file is the only state: every answer
 * taken shortens it, so the order of its lines is the order of the questions, across processes
 * too.
 */
#include "VantlePlatform/TestHooks/TestHooks.h"

#if defined(VANTLE_TEST_HOOKS)

#include "VantlePlatform/TestHooks/PamError.h"

#include <security/pam_appl.h>

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace vantle::TestHooks {

namespace {

// Takes the script's first line and writes the rest back, under the file's lock so that two
// processes never take the same answer. An unreadable script gives an empty answer.
std::string takeFirstLine(const std::filesystem::path& script) {
    const int fd = ::open(script.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    std::string content;
    bool readable = ::flock(fd, LOCK_EX) == 0;
    char buffer[4096];
    while (readable) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is tried again. Any other error skips the rewrite below,
        // so the script keeps its content.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) readable = false;
        if (got <= 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    std::string line;
    if (readable) {
        const std::size_t newline = content.find('\n');
        line = content.substr(0, newline);
        const std::string rest = newline == std::string::npos ? std::string() : content.substr(newline + 1);
        // "allow\ndeny 7\n" yields "allow" and leaves "deny 7\n". The answer is dropped when the
        // rest cannot be written back whole.
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, rest.data(), rest.size(), 0) != static_cast<ssize_t>(rest.size())) line.clear();
    }
    ::close(fd);
    return line;
}

}  // namespace

std::optional<PamAuthenticationResult> scriptedDeviceAuthentication() {
    const auto script = deviceAuthenticationScriptOverride();
    if (!script) return std::nullopt;
    const std::string answer = takeFirstLine(*script);
    if (answer == "allow") return PamAuthenticationResult::authenticated;
    if (answer == "incomplete") return PamAuthenticationResult::incomplete;
    if (answer == "cancel") throw PamError::userCancel();
    if (answer == "deny") throw PamError::failed(PAM_AUTH_ERR);
    if (answer.rfind("deny ", 0) == 0) {
        int code = 0;
        const char* first = answer.data() + 5;
        const char* last = answer.data() + answer.size();
        const auto parsed = std::from_chars(first, last, code);
        if (parsed.ec == std::errc() && parsed.ptr == last && code > PAM_SUCCESS && code < _PAM_RETURN_VALUES) throw PamError::failed(code);
    }
    // Every other answer ends here: an exhausted script's empty line, "deny 0" (PAM_SUCCESS) and
    // "deny 7x", whose number does not reach the end.
    return PamAuthenticationResult::unavailable;
}

// The prompt responder's script shares the one-answer-per-line file form of the authenticator's.
std::optional<std::string> scriptedPromptResponse() {
    const auto script = promptResponderScriptOverride();
    if (!script) return std::nullopt;
    return takeFirstLine(*script);
}

}  // namespace vantle::TestHooks

#endif
