// Starting a thread where the system may refuse one (too many threads or processes for
// the user, too little memory): the refusal is one line for the operator, not an abort.
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kest {

// The system refused a thread; what() says so and what to do.
struct ThreadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Starts `f` on a thread of its own; throws ThreadError when the system refuses one.
template <class F> std::thread startThread(F &&f)
{
    try {
        return std::thread(std::forward<F>(f));
    } catch (const std::system_error &e) {
        throw ThreadError(std::string("cannot start a thread: ") + e.code().message() +
                          " (the limits of threads, processes or memory for this user are reached: raise them, "
                          "or run fewer targets or cases at once)");
    }
}

// Runs `work` on up to `count` threads at once and waits for them all. Each `work` takes
// its share from what is left, so fewer threads do the same: when the system refuses
// some, those started do it all; when it refuses every one, the calling thread does.
template <class F> void runOnThreads(unsigned count, const F &work)
{
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < count; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error &) {
            break;
        }
    }
    if (threads.empty()) work();
    for (auto &t : threads) t.join();
}

} // namespace kest
