// The profiles kest ships, as the build read them from profiles/*.profile: what each
// configuration kest starts itself does where POSIX says otherwise, and why.
#pragma once

#include <string>
#include <vector>

namespace kest {

struct ShippedProfile {
    std::string name; // "client" (every target), or a configuration's name
    std::string text;
};

const std::vector<ShippedProfile> &shippedProfiles();

} // namespace kest
