# The house rules that a pattern can hold, one entry each, read by cmake/CheckSourceRules.cmake
# (the ctest test SourceTree.KeepsTheSourceRules). An entry is data, not code: add a rule here, not
# in the script.
# Why a rule lives here and not in an issue: decision BLD-05; why some are counts: BLD-06.
#
#   source_rule(<name> PATTERN <regex> SAY <sentence> [IN <folders>] [ALLOW <paths>] [CODE_ONLY])
#     A line of a .h or .cpp file below one of the IN folders (paths from the source root; Sources
#     when none is named) that matches PATTERN breaks the rule, unless the file's path starts with
#     one of the ALLOW paths (a folder ends in "/", a file is named whole). CODE_ONLY leaves lines
#     that are only a // comment out. The check prints "<file>: <SAY>" and the line.
#
#   source_count(<name> PATTERN <regex> SAY <sentence> [IN <folders>] [FILES <regex>]
#                [PER_FILE [UNLESS <regex>]])
#     What the tree cannot meet at once. The count is the number of matches of PATTERN in the .h
#     and .cpp files below IN whose path matches FILES; with PER_FILE, the number of files with a
#     match and, with UNLESS, without a match of UNLESS. cmake/SourceCounts.txt holds the number
#     the tree has: the check fails when the count rises above it (with SAY), and when it falls
#     below (edit the number down, so that it cannot rise back).
#
# Patterns are CMake regular expressions (no \b; "[^A-Za-z0-9_]" ends a name), matched against
# the whole file: a pattern keeps to one line by leaving "\n" out of its classes. A semicolon in a
# file is read as another character (a pattern cannot name it; "[^A-Za-z0-9_]" still takes it).

# The agent bridge's error is the bridge's: its documents and stores (VantleAgentProtocol), the
# command-line tool that speaks it (VantleAgent) and what every lane shares to answer the tool
# (Vantle/Lanes). Any other module throws an error of its own, so that a reader sees which module
# refused.
source_rule(agent-bridge-error
  PATTERN "AgentBridgeError"
  ALLOW Sources/VantleAgentProtocol/ Sources/VantleAgent/ Sources/Vantle/Lanes/
  SAY "names the agent bridge's error outside the agent modules (VantleAgentProtocol, VantleAgent, Vantle/Lanes): throw the error type of this file's own module")

# One wall clock, which a test can set.
source_rule(wall-clock
  PATTERN "system_clock::now"
  ALLOW Sources/VantlePlatform/Base/Clock.h
  SAY "reads the wall clock outside the one clock: take the time from Clock::system() or from the Clock the caller hands in (VantlePlatform/Base/Clock.h)")

# The pattern above cannot follow a name given to the clock's type; the aliases that read it under
# another name (the code-signing checks' CodeSigningClock, PrivateCodeVerifier::Clock) are counted
# until they go through the one clock too.
source_count(wall-clock-aliases
  PATTERN "=[ \t]*(std::)?(chrono::)?system_clock[^:A-Za-z0-9_]"
  SAY "a new name for the wall clock's type reads it past the one clock: take the time from Clock::system() or from the Clock the caller hands in")

# Desks publish typed properties, not names in strings.
source_rule(publish-by-name
  PATTERN "publish\\(\""
  IN Sources tests
  SAY "publishes a property by a name in a string: give the desk a typed property")

# No other platform's words.
source_rule(url-session
  PATTERN "URLSession"
  IN Sources tests fuzz benchmarks tools
  SAY "uses another platform's name for the HTTP client: name the type for what it does over VantleHTTP")
source_rule(mark-comment
  PATTERN "MARK:"
  IN Sources tests fuzz benchmarks tools
  SAY "holds a MARK: section comment, another platform's editor marker: write a plain comment")

# The bundle's layout is spelled in one header; tests build bundles of their own.
source_rule(bundle-layout
  PATTERN "\"[^\"\n]*Contents/|\\(\"Contents\"\\)"
  CODE_ONLY
  ALLOW Sources/VantlePlatform/Files/BundleLayout.h
  SAY "spells a path inside the bundle: take it from BundleLayout (VantlePlatform/Files/BundleLayout.h)")

# A path is a path: a name ending in URL holds a URL (a text the network reads, such as the relay
# server's), and a std::filesystem::path holding a place on disk is called ...Path.
source_rule(url-path-names
  PATTERN "path>*[ &*]+[A-Za-z_][A-Za-z0-9_]*URL[^A-Za-z0-9_]"
  IN Sources tests fuzz benchmarks tools
  SAY "names a std::filesystem::path ...URL: name a path ...Path, a URL is the network's text")

# A key id is a kind of id, not any text (VantleDocuments/StrongId.h).
source_count(string-key-ids-in-headers
  PATTERN "std::(string|string_view|optional<std::string>|vector<std::string>)[ &]+[A-Za-z]*[kK]eyIds?[^A-Za-z0-9_]"
  FILES "\\.h$"
  SAY "a header holds a key id as plain text: give it a StrongId kind (VantleDocuments/StrongId.h) such as DeviceKeyId")

# A document declares its fields (VantleDocuments/DocumentFields.h); one built member by member
# says why on a line "// Hand-written: <why>".
source_count(hand-written-encoders
  PATTERN "BridgeJSONValue::object\\(\\)|BridgeJSONValue::Object\\{"
  PER_FILE UNLESS "// Hand-written: "
  SAY "a JSON document is built by hand without a line saying why: declare its fields (VantleDocuments/DocumentFields.h), or write \"// Hand-written: <why>\" beside it")
