#pragma once

// A process that a test's script starts and that outlives the script's parent records itself as
// "<id> <start time>" (the kernel's start time, field 22 of its /proc stat), and the test signals
// it only while that same process runs. Process ids wrap at the kernel's pid_max (32768 on many
// machines) within minutes on a busy machine: an id read back after its process ended may belong
// to any process by then, another test's among them, and the test runs as root.

#include "VantlePlatform/Process/ProcessSignals.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace vantle::testing {

// The shell command that writes the running shell's record into the file named by the shell word
// `file` (quoted as the script needs): `exec` keeps both the id and the start time.
inline std::string recordThisShellInto(const std::string& file) {
    return "printf '%s %s' $$ \"$(sed 's/.*) //' /proc/$$/stat | cut -d' ' -f20)\" > " + file;
}

// The process a record names; nothing when the file is missing or not a record.
inline std::optional<ProcessSignals::SeenProcess> recordedProcess(const std::filesystem::path& record) {
    std::ifstream in(record);
    pid_t pid = 0;
    std::uint64_t start = 0;
    if (!(in >> pid >> start) || pid <= 0) return std::nullopt;
    return ProcessSignals::SeenProcess{pid, start};
}

// Whether the recorded process still runs.
inline bool recordedProcessRuns(const std::filesystem::path& record) {
    const auto process = recordedProcess(record);
    return process && ProcessSignals::isAlive(*process);
}

// Sends the signal to the recorded process only while it is the one recorded; whether it was sent.
inline bool signalRecordedProcess(const std::filesystem::path& record, int signalNumber) {
    const auto process = recordedProcess(record);
    return process && ProcessSignals::signalIfSame(*process, signalNumber);
}

}  // namespace vantle::testing
