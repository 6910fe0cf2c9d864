#pragma once

#include "VantleDocuments/BridgeJSON.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantle {

// The texts of a prompt header.
struct RequestOriginDisplay {
    std::string who;
    std::string model;
    std::string project;
    std::string headline;  // who · model · project
    std::string task;
    std::optional<std::string> session;
    std::string request;
    std::string relativeTime;
    std::optional<std::string> action;

    friend bool operator==(const RequestOriginDisplay&, const RequestOriginDisplay&) = default;
};

namespace RequestOriginRenderer {

inline constexpr std::string_view notProvided = "not provided";

RequestOriginDisplay display(const std::optional<std::string>& harness, const std::optional<std::string>& model,
                             const std::optional<std::string>& originProject, const std::string& requester, const std::string& reason,
                             const std::optional<std::string>& sessionId, const std::string& requestId,
                             const std::optional<std::string>& action, BridgeDate createdAt, BridgeDate now);
// The first 8 characters (graphemes).
std::string shortID(std::string_view text);
// "just now", "<n> min ago", "<n> hr ago" or "<n> d ago".
std::string relativeTime(BridgeDate since, BridgeDate now);

}  // namespace RequestOriginRenderer

}  // namespace vantle
