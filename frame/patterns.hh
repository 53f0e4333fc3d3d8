// The two byte patterns written by the probes, also used to check what they leave.
#pragma once

#include <cstddef>
#include <cstring>

namespace kest {

// Fills buf with a repeating pattern of the given period: byte i holds i mod period.
// One period is written byte by byte, the rest by doubling copies: the filled prefix is
// always a whole number of periods, so copying it forward continues the pattern.
inline void fillPeriodic(unsigned char *buf, std::size_t len, unsigned period)
{
    std::size_t done = len < period ? len : period;
    for (std::size_t i = 0; i < done; ++i) buf[i] = static_cast<unsigned char>(i);
    while (done < len) {
        std::size_t chunk = done < len - done ? done : len - done;
        std::memcpy(buf + done, buf, chunk);
        done += chunk;
    }
}

// Modulo-255 fill: byte i holds i mod 255 (no byte ever holds 255).
inline void fillModulo255(void *buf, std::size_t len) { fillPeriodic(static_cast<unsigned char *>(buf), len, 255); }

// Index fill: byte i holds i mod 256.
inline void fillIndex(void *buf, std::size_t len) { fillPeriodic(static_cast<unsigned char *>(buf), len, 256); }

} // namespace kest
