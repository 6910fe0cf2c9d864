#pragma once

// The one typed command of a `group` command line, with every default filled in. Made by
// GroupCommandParser; read by the tool's dispatcher and by the app's group lanes.

#include <string>
#include <variant>

namespace vantle {

struct GroupCommand {
    // `group create <name> [--project <id>] [--as <owner>]`
    struct Create {
        std::string displayName;
        std::string project;
        std::string owner;
        friend bool operator==(const Create&, const Create&) = default;
    };
    // `group status --project <id>`
    struct Status {
        std::string project;
        friend bool operator==(const Status&, const Status&) = default;
    };
    // `group pair --project <id> [--timeout <seconds>]`
    struct Pair {
        std::string project;
        double timeout = 900;  // seconds, 30 to 86400, fractions allowed
        friend bool operator==(const Pair&, const Pair&) = default;
    };
    // `group retire-device --project <id> --device <devkey_…> [--confirm]`
    struct RetireDevice {
        std::string project;
        std::string device;
        bool confirm = false;
        friend bool operator==(const RetireDevice&, const RetireDevice&) = default;
    };
    // `group list`
    struct List {
        friend bool operator==(const List&, const List&) = default;
    };

    // Cases in declaration order: create, status, pair, retireDevice, list.
    std::variant<Create, Status, Pair, RetireDevice, List> value;

    // Equal: the same case with equal payloads.
    friend bool operator==(const GroupCommand&, const GroupCommand&) = default;
};

}  // namespace vantle
