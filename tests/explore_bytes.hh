// The bytes kest explore's sequences write, for the tests of its model and of its driver.
#pragma once

#include "kestexplore/model.hh"

#include <cstdint>
#include <string>

namespace kest::test {

// The bytes the `ordinal`th pwrite of a sequence (from 1) puts at [from, from + n).
inline std::string written(std::uint64_t ordinal, std::uint64_t from, std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(kestexplore::fillByte(ordinal, from + i));
    return s;
}

} // namespace kest::test
