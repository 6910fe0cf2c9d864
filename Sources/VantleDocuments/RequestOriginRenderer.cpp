/*
 * Turns the stored fields of a request into the texts of a prompt header. display chooses a
 * fallback for each absent part, shortens the ids and words the age; the current time is passed
 * in, so equal arguments give equal texts.
 */
#include "VantleDocuments/RequestOriginRenderer.h"

#include "VantleDocuments/AgentRequestOrigin.h"
#include "VantlePlatform/Text/Unicode.h"

namespace vantle::RequestOriginRenderer {

std::string shortID(std::string_view text) {
    if (!Unicode::isValidUTF8(text)) return std::string(text.substr(0, 8));
    std::string out;
    std::size_t count = 0;
    for (const auto& character : Unicode::graphemeClusters(text)) {
        if (count++ == 8) break;
        out += character;
    }
    return out;
}

std::string relativeTime(BridgeDate since, BridgeDate now) {
    // Whole seconds, truncated toward zero.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
    // A creation time later than `now` gives a negative count and also ends here.
    if (seconds < 45) return "just now";
    // From 45 to 59 seconds the division below would give 0 minutes.
    if (seconds < 60) return "1 min ago";
    // Divisions round down: 119 seconds is "1 min ago", and 90000 seconds is "1 d ago".
    if (seconds < 3600) return std::to_string(seconds / 60) + " min ago";
    if (seconds < 86400) return std::to_string(seconds / 3600) + " hr ago";
    return std::to_string(seconds / 86400) + " d ago";
}

RequestOriginDisplay display(const std::optional<std::string>& harness, const std::optional<std::string>& model,
                             const std::optional<std::string>& originProject, const std::string& requester, const std::string& reason,
                             const std::optional<std::string>& sessionId, const std::string& requestId,
                             const std::optional<std::string>& action, BridgeDate createdAt, BridgeDate now) {
    RequestOriginDisplay display;
    // A harness that is present wins over the requester, who is named only when there is none and
    // the requester is not empty.
    if (harness)
        display.who = AgentRequestOrigin::displayCase(*harness);
    else if (!requester.empty())
        display.who = requester;
    else
        display.who = std::string(notProvided);
    display.model = model ? *model : std::string(notProvided);
    display.project = originProject ? *originProject : std::string(notProvided);
    display.headline = display.who + " \u00B7 " + display.model + " \u00B7 " + display.project;
    display.task = reason;
    // Without a session id the field stays unset, with no "not provided" in its place.
    if (sessionId) display.session = shortID(*sessionId);
    display.request = shortID(requestId);
    display.relativeTime = relativeTime(createdAt, now);
    display.action = action;
    return display;
}

}  // namespace vantle::RequestOriginRenderer
