// The faults of kest's embedded servers: the server (and the origin behind a proxy) killed,
// restarted or paused, its export full, the file cut in the export while it is down; and,
// where its clients come through kest's relay, their connection cut or an answer held back.
#pragma once

#include "services/faults.hh"
#include "services/relay.hh"
#include "services/xrootd_server.hh"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kest {

class XrootdCluster;

// A pause of a fault: its daemons stopped (SIGSTOP) now and resumed (SIGCONT) after so many
// seconds, on a thread of its own; one at a time.
class Pause {
public:
    ~Pause(); // resumes at once
    // Stops what `signal` sends to now, and resumes it after `length`; a pause still on
    // ends first.
    void start(std::function<void(int sig)> signal, std::chrono::seconds length);
    // Resumes at once.
    void end();
    // Waits for the pause to end when it said.
    void wait();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void(int)> signal_;
    std::thread resumer_;
    bool now_ = false;
};

class ServerFaults : public Faults {
public:
    // `origin`: the server behind `server`, which stores the files; nullptr when `server`
    // stores them itself. `relay`: the relay the clients reach `server` through; nullptr
    // when they reach it directly, `noRelay` saying why.
    ServerFaults(XrootdServer &server, XrootdServer *origin, Relay *relay = nullptr, std::string noRelay = "");
    ~ServerFaults() override; // resumes what it paused

    std::string cannot(const kestexplore::Op &fault) const override;
    std::string make(const kestexplore::Op &fault, const std::string &fileUrl) override;
    std::string heal() override;

private:
    XrootdServer *daemonOf(const kestexplore::Op &fault) const;
    // The file's path in the export of the server that stores it.
    std::string exportPath(const std::string &fileUrl) const;
    // Fills the export's own file system until `free` bytes are free.
    std::string fillDisk(XrootdServer &d, unsigned long long free);

    XrootdServer &server_;
    XrootdServer *origin_;
    Relay *relay_;
    std::string noRelay_;
    bool limited_ = false;
    XrootdServer *filled_ = nullptr;
    Pause pause_;
};

// The faults of kest's embedded cluster, made to the data server that holds the file
// (its xrootd and its cmsd): killed, restarted (each one a kill took away), paused; the
// file cut in its export while it is down. The manager goes on; its clients are
// redirected past any relay, and the exports are the cluster's own folder.
class ClusterFaults : public Faults {
public:
    explicit ClusterFaults(XrootdCluster &cluster);

    std::string cannot(const kestexplore::Op &fault) const override;
    std::string make(const kestexplore::Op &fault, const std::string &fileUrl) override;
    std::string heal() override;

private:
    XrootdCluster &cluster_;
    Pause pause_;
};

} // namespace kest
