#pragma once

// The verdicts of signed-manifest checks, kept so that each short run does not check the same
// signature again. A check reads four files (the manifest, its signature, the signing leaf's and
// the root's certificates) and proves the signature verifies under a leaf the root issued; for
// the same bytes its outcome changes only with the time, through the certificates' validity. So a
// verdict is keyed by the digests of all four files and keeps the span in which both certificates
// are valid; a check at a second outside that span, or of any other bytes, is made whole again.
// With OpenSSL 3.0 each certificate parse runs its key through the provider decoders, about half a
// millisecond, and the app lane and the broker each checked the same manifest at every read.
//
// Verdicts are kept where the executables' digests are (ExecutableDigests): this process's memory,
// and the item store under the protected state root (service `checkService`), which only the
// installed app, tool and broker can write; the person's other programs can neither read nor plant
// one. Root keeps verdicts in memory only, so that no privileged step writes into a user's state.
// The store is never required: any failure of it only costs a check.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::CheckedSignatures {

inline constexpr std::string_view checkService = "vantle.code-signature-checks";

// Seconds since the epoch in which every certificate of a check is valid: from `from` on, and
// before `until` (a certificate has expired at the second its notAfter names, as the chain check
// counts it).
struct Window {
    std::int64_t from = 0;
    std::int64_t until = 0;

    bool covers(std::int64_t second) const noexcept { return from <= second && second < until; }
    bool operator==(const Window&) const = default;
};

// The key of one check: from the lower-case hex SHA-256 of each of its four files.
std::string keyOf(std::string_view manifestSHA256, std::string_view signatureSHA256, std::string_view leafSHA256,
                  std::string_view rootSHA256);

// The window of a check that passed, as an earlier check kept it; nothing when none is known.
std::optional<Window> recalled(const std::string& key);

// Keeps the window of a check that passed. An empty window is not kept.
void remember(const std::string& key, Window window);

// The text a verdict is stored as ("<from> <until>", decimal), and back; nothing for any other
// text, or an empty window.
std::string textOf(Window window);
std::optional<Window> windowOfText(std::string_view text);

}  // namespace vantle::CheckedSignatures
