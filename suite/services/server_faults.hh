// The faults of kest's embedded servers: the server (and the origin behind a proxy) killed,
// restarted or paused, its export full, the file cut in the export while it is down; and,
// where its clients come through kest's relay, their connection cut or an answer held back.
#pragma once

#include "services/faults.hh"
#include "services/relay.hh"
#include "services/xrootd_server.hh"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kest {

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
    void resumeAll();
    // Fills the export's own file system until `free` bytes are free.
    std::string fillDisk(XrootdServer &d, unsigned long long free);

    XrootdServer &server_;
    XrootdServer *origin_;
    Relay *relay_;
    std::string noRelay_;
    bool limited_ = false;
    XrootdServer *filled_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<XrootdServer *> paused_;
    std::thread resumer_;
    bool resumeNow_ = false;
};

} // namespace kest
