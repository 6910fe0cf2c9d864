#pragma once

// The grammar of `vantle invite`: the words after "invite" become exactly one InviteCommand, or
// one refusal (DeviceProtocolError::invalid whose message is the whole sentence). Pure, like the
// group grammar: the tool checks its command line with it, and the app's invite lane parses its
// lane arguments with it again.

#include "VantleDeviceProtocol/InviteCommand.h"

#include <string>
#include <string_view>
#include <vector>

namespace vantle::InviteCommandParser {

// The usage text V, with no line feed after its last line.
extern const std::string_view usage;

// The words after "invite", the invitee's name first. Throws DeviceProtocolError::invalid.
InviteCommand parse(const std::vector<std::string>& words);

}  // namespace vantle::InviteCommandParser
