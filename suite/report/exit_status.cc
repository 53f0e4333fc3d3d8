/*
 * Reports a usage error in the form `check` asks for and returns, without exiting, the status to
 * end with.
 */
#include "report/exit_status.hh"

#include "report/nagios.hh"

#include <iostream>

namespace kest {

int usageError(const std::string &what, bool check)
{
    if (check) {
        std::cout << report::unknownLine(what) << std::flush;
        return static_cast<int>(report::NagiosState::Unknown);
    }
    std::cerr << "kest: " << what << "\n";
    return exitUsage;
}

} // namespace kest
