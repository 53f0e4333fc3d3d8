// The two byte patterns written by the probes, also used to check what they leave.
#pragma once

#include <cstddef>
#include <cstring>

namespace kest {

// Continues through the whole of buf the pattern whose first `period` bytes it already
// holds, by doubling copies: the filled prefix is always a whole number of periods, so
// copying it forward continues the pattern.
inline void repeatPeriod(unsigned char *buf, std::size_t len, std::size_t period)
{
    std::size_t done = len < period ? len : period;
    while (done < len) {
        std::size_t chunk = done < len - done ? done : len - done;
        std::memcpy(buf + done, buf, chunk);
        done += chunk;
    }
}

// Fills buf with a repeating pattern of the given period: byte i holds (first + i) mod
// period. One period is written byte by byte, the rest by repeatPeriod.
inline void fillPeriodic(unsigned char *buf, std::size_t len, unsigned period, std::size_t first = 0)
{
    std::size_t one = len < period ? len : period;
    for (std::size_t i = 0; i < one; ++i) buf[i] = static_cast<unsigned char>((first + i) % period);
    repeatPeriod(buf, len, period);
}

// Modulo-255 fill: byte i holds i mod 255 (no byte ever holds 255).
inline void fillModulo255(void *buf, std::size_t len) { fillPeriodic(static_cast<unsigned char *>(buf), len, 255); }

// Index fill: byte i holds i mod 256.
inline void fillIndex(void *buf, std::size_t len) { fillPeriodic(static_cast<unsigned char *>(buf), len, 256); }

} // namespace kest
