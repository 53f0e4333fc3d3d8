/*
 * Greets the service when a request goes unanswered and, if the greeting fails too, marks it
 * silent for good, keeping the last lines of its logs for the reasons built afterwards.
 */
#include "run/service_watch.hh"

#include "services/daemon.hh"
#include "tools/handshake.hh"

namespace kest {

ServiceWatch::ServiceWatch(std::string baseUrl, std::chrono::milliseconds greetingLimit,
                           std::vector<Service::DaemonLog> logs)
    : baseUrl_(std::move(baseUrl)), limit_(greetingLimit), logs_(std::move(logs))
{
}

bool ServiceWatch::noAnswer()
{
    // Callers that fail together queue here: the first failed greeting sets silent_, so those
    // behind it return true without waiting out a greeting each.
    std::lock_guard<std::mutex> one(greeting_);
    if (!silent_ && !greetXrootdAt(baseUrl_, limit_).problem.empty()) {
        // What its daemons said last, before anything else is asked of it.
        for (const Service::DaemonLog &log : logs_) {
            const std::string end = logEnd(log.path, 3);
            lastWords_ += (lastWords_.empty() ? "" : "; ") + log.name + "'s log ends: " + (end.empty() ? "(empty)" : end);
        }
        silent_ = true;
    }
    return silent_;
}

std::string ServiceWatch::faultReason(const std::string &what) const
{
    std::string why = std::string(fault) + ": " + what;
    if (!silent_) return why;
    std::lock_guard<std::mutex> one(greeting_);
    return lastWords_.empty() ? why : why + " (" + lastWords_ + ")";
}

} // namespace kest
