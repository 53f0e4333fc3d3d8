#include "run/service_watch.hh"

#include "tools/handshake.hh"

namespace kest {

ServiceWatch::ServiceWatch(std::string baseUrl, std::chrono::milliseconds greetingLimit)
    : baseUrl_(std::move(baseUrl)), limit_(greetingLimit)
{
}

bool ServiceWatch::noAnswer()
{
    std::lock_guard<std::mutex> one(greeting_);
    if (!silent_ && !greetXrootdAt(baseUrl_, limit_).problem.empty()) silent_ = true;
    return silent_;
}

} // namespace kest
