#pragma once

// Hands a private key to /usr/bin/ssh on its standard input, so that the key never lies in a
// file or an agent. ssh is given "-i /dev/stdin" and reads that name twice: when it starts, for
// the public key (one line, through a buffered read that would swallow whatever else the pipe
// holds), and once the server has accepted the public key, for the private key (read to its end).
// So the public line goes first, alone; only when ssh has taken all of it does the private text
// follow, and the pipe is closed behind it. ssh checks the key's permissions on the descriptor: a
// pipe is its maker's, mode 0600, which ssh accepts.

#include "VantlePlatform/Base/Bytes.h"

#include <chrono>
#include <string_view>

namespace vantle::SshIdentityPipe {

// What ssh is given as its identity file.
inline constexpr std::string_view identityFile = "/dev/stdin";

// Writes "<publicLine>\n" to the pipe, waits until the reader has taken all of it (at most
// `limit`), then writes the private key text. The caller closes the descriptor afterwards. False
// when the reader went away or did not read in time, or a write failed; the private text is then
// never written.
bool handOver(int pipeWriteEnd, std::string_view publicLine, ByteView privateKeyText, std::chrono::milliseconds limit) noexcept;

}  // namespace vantle::SshIdentityPipe
