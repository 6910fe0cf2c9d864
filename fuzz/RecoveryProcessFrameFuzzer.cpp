// The recovery channel's frame reader, given the input in chunks whose sizes the input's own first
// byte chooses. Each frame it returns is exactly the announced number of bytes after a 4-byte
// header, and framing the frames again gives back the input they were read from, in order; it
// refuses only with oversized (a length of 0 or over the limit, or more than one maximal frame
// buffered) and, at the end, truncatedFrame exactly when bytes of a frame are left over.

#include "FuzzCheck.h"

#include "VantleRecoveryChannel/RecoveryProcessChannelError.h"
#include "VantleRecoveryChannel/RecoveryProcessFraming.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace vantle;
using vantle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = std::size_t(data[0] % 16) + 1;
    const ByteView input(data + 1, size - 1);
    RecoveryProcessFrameDecoder decoder;
    Bytes reframed;
    std::size_t fed = 0;
    try {
        while (fed < input.size()) {
            const std::size_t count = std::min(chunk, input.size() - fed);
            for (const Bytes& frame : decoder.append(input.subspan(fed, count))) {
                require(!frame.empty() && frame.size() <= RecoveryProcessFrameDecoder::maximumFrameBytes,
                        "a frame holds 1 to the limit of bytes");
                const Bytes framed = RecoveryProcessFrameDecoder::frame(frame);
                reframed.insert(reframed.end(), framed.begin(), framed.end());
            }
            fed += count;
        }
    } catch (const RecoveryProcessChannelError& error) {
        require(error.kind() == RecoveryProcessChannelError::Case::oversized, "the reader refuses input only as oversized");
        require(fuzz::says(error.what(), "The recovery process message is oversized"), "oversized carries its sentence");
        return 0;
    }
    require(reframed.size() <= input.size() && std::equal(reframed.begin(), reframed.end(), input.begin()),
            "the frames read are the input they came from, in order");
    try {
        decoder.finish();
        require(reframed.size() == input.size(), "finish accepts only an input of whole frames");
    } catch (const RecoveryProcessChannelError& error) {
        require(error.kind() == RecoveryProcessChannelError::Case::truncatedFrame, "finish refuses only a truncated frame");
        require(reframed.size() < input.size(), "a truncated frame has bytes left over");
    }
    return 0;
}
