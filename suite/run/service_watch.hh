// Whether the service of a run still answers. A request that got no answer may be a
// moment's fault (a restart) or a service that has stopped (a hung or stopped server):
// the watch greets the service once, with a short bound, and only when that greeting
// gets no answer either does the run take the service as silent. The cases and the
// removal of their files then stop asking it, so a stopped service ends the run in
// about twice the time bound of one request.
#pragma once

#include "services/service.hh"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace kest {

class ServiceWatch {
public:
    // `logs`: the service's daemons' logs, whose last lines a silent service's reasons
    // carry (none for a given URL).
    ServiceWatch(std::string baseUrl, std::chrono::milliseconds greetingLimit,
                 std::vector<Service::DaemonLog> logs = {});

    bool silent() const { return silent_; }

    // A request got no answer; returns whether the service is now taken as silent.
    bool noAnswer();

    // The words that begin a reason about a service that gave no answer.
    static constexpr const char *fault = "service fault";

    // A reason about a service that gave no answer: "service fault: " and `what`, with
    // the last lines of its daemons' logs as they were when it was taken as silent.
    std::string faultReason(const std::string &what) const;

private:
    std::string baseUrl_;
    std::chrono::milliseconds limit_;
    std::vector<Service::DaemonLog> logs_;
    std::string lastWords_; // written once, under greeting_, before silent_ is set
    std::atomic<bool> silent_{false};
    mutable std::mutex greeting_;
};

} // namespace kest
