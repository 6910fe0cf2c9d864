#pragma once

// The resident read lane's documents: the command-line tool asks the running app for a
// promptless read over a Unix stream socket in the app's support folder. One small JSON request
// per connection, answered by one frame that carries the tool's exit code and the bytes it
// prints. The client, the server and the router carry them (ResidentReadClient.h,
// ResidentReadServer.h, ResidentReadRouter.h).

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

enum class ResidentReadErrorCase { malformedRequest, malformedResult };

// A request or an answer frame that breaks the lane's rules. Neither case reaches the user: the
// server and the router choose the sentences people read.
class ResidentReadError : public CaseError<ResidentReadErrorCase> {
public:
    explicit ResidentReadError(Case c);
};

class ResidentReadRequest {
public:
    enum class Case { operatorRead, keysList };

    static constexpr std::size_t maximumEncodedBytes = 4096;
    static constexpr std::size_t maximumTokenBytes = 256;

    // An operator credential read by name.
    static ResidentReadRequest operatorRead(std::string name);
    // The value-free list of project keys, optionally for one project.
    static ResidentReadRequest keysList(std::optional<std::string> project = std::nullopt);

    Case kind() const noexcept { return kind_; }
    // The operator credential's name (operatorRead only; empty otherwise).
    const std::string& name() const noexcept { return name_; }
    // The project of a keys list, when one was named.
    const std::optional<std::string>& project() const noexcept { return project_; }

    // The wire object {"op", "name"?, "project"?}; malformedRequest when over 4096 bytes. The
    // tokens are not checked here: the server checks what it receives.
    Bytes encoded() const;
    // Every fault is malformedRequest.
    static ResidentReadRequest decode(ByteView bytes);

    // Non-empty, at most 256 UTF-8 bytes, no scalar at or below U+0020 and no U+007F.
    static bool validToken(std::string_view token) noexcept;

    friend bool operator==(const ResidentReadRequest&, const ResidentReadRequest&) = default;

private:
    Case kind_ = Case::keysList;
    std::string name_;
    std::optional<std::string> project_;
};

struct ResidentReadResult {
    static constexpr std::size_t maximumOutputBytes = 8388608;
    static constexpr std::string_view magic = "VTRR1";
    static constexpr std::size_t headerBytes = 9;  // magic + 32-bit exit code

    std::int32_t exitCode = 0;
    // What the tool writes to its standard output; it may hold a credential's value, so every
    // holder wipes it once it has been written or framed.
    Bytes standardOutput;

    // "VTRR1", the exit code big-endian, the output; there is no length: the stream's end is
    // the frame's end. The output limit is not checked here. SecretBytes, as the output may hold
    // a value.
    SecretBytes framed() const;
    // malformedResult for fewer than 9 bytes, another magic or more than 8 MiB of output.
    static ResidentReadResult unframe(ByteView bytes);
    // An error document {"message","status":"error"} and a line feed, with the given exit code.
    static ResidentReadResult error(const std::string& message, std::int32_t exitCode);

    // Overwrites the output with zeros and empties it.
    void scrub() noexcept;

    friend bool operator==(const ResidentReadResult&, const ResidentReadResult&) = default;
};

}  // namespace vantle
