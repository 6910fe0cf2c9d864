#pragma once

// The grammar of `vantle group`: the words after "group" become exactly one GroupCommand, or one
// refusal (DeviceProtocolError::invalid whose message is the whole sentence people and agents read).
// Pure: it reads no file, touches no store and prints nothing. The tool runs it on its command
// line, and the app's group lanes run it again on their own lane arguments.

#include "VantleDeviceProtocol/GroupCommand.h"

#include <string>
#include <string_view>
#include <vector>

namespace vantle::GroupCommandParser {

// The usage text U, with no line feed after its last line.
extern const std::string_view usage;

// The words after "group", the subcommand word first. Throws DeviceProtocolError::invalid.
GroupCommand parse(const std::vector<std::string>& words);

// The project id a group name gives when `--project` is absent: the name lower-cased, every
// scalar that is neither a letter, a number, "-", "_" nor "." replaced by "-", leading
// characters that are not letters or numbers dropped, cut to 128 characters; "group" when
// nothing is left or the name is not well-formed UTF-8.
std::string defaultProjectID(std::string_view name);

}  // namespace vantle::GroupCommandParser
