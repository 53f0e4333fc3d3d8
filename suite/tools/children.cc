#include "tools/children.hh"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>

namespace kest {

namespace {

// Every child started and not yet reaped, for a last resort that kills them all.
std::mutex childrenMutex;
std::set<pid_t> children;
bool killingAll = false; // set by killChildren, under the mutex

void killWithGroup(pid_t pid)
{
    kill(-pid, SIGKILL); // its group, which it leads
    kill(pid, SIGKILL);
}

std::atomic<bool> noGrace{false};

} // namespace

void rememberChild(pid_t pid)
{
    std::lock_guard<std::mutex> lock(childrenMutex);
    if (killingAll) killWithGroup(pid);
    children.insert(pid);
}

void forgetChild(pid_t pid)
{
    std::lock_guard<std::mutex> lock(childrenMutex);
    children.erase(pid);
}

void stopWithoutGrace() { noGrace = true; }

bool withoutGrace() { return noGrace; }

void killChildren()
{
    std::set<pid_t> killed;
    {
        std::lock_guard<std::mutex> lock(childrenMutex);
        killingAll = true;
        for (pid_t pid : children) killWithGroup(pid);
        killed = children;
    }
    // A killed child is gone once it is a zombie (or reaped by its owner): looked at
    // without reaping it, which is its owner's to do.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (pid_t pid : killed)
        for (;;) {
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid ||
                std::chrono::steady_clock::now() >= deadline)
                break;
            usleep(5000);
        }
}

} // namespace kest
