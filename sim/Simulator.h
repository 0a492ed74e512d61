// The whole simulated pixel processor: state, event log, fault rules and the
// seven services, plus the control file through which faults change while it
// runs.
#pragma once

#include "EventLog.h"
#include "FaultRules.h"
#include "Options.h"
#include "PtpIpCamera.h"
#include "Server.h"
#include "Services.h"
#include "SimState.h"

#include <QImage>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace ppsim {

class Simulator {
public:
    explicit Simulator(Options options);
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Opens the state folder and the event log, listens on every port.
    bool start(std::string *error);
    // "ready renderer=N calibration=N serial=N color=N webcam=N tracking=N",
    // followed by " wakeonlan=N" when that listener is on.
    std::string readyLine() const;
    void stop();

    SimState &state() { return *state_; }
    QImage wallImage(int width) const;
    QImage webcamImage() const;

private:
    void controlLoop();
    bool openWakeOnLan(std::string *error);
    void wakeOnLanLoop();
    void applyControlText(const std::string &text);

    Options options_;
    std::unique_ptr<SimState> state_;
    EventLog events_;
    FaultSet faults_;
    std::unique_ptr<Server> server_;
    std::unique_ptr<ServiceContext> context_;
    VirtualCamera camera_;
    std::unique_ptr<PtpIpCamera> ptpip_;
    std::thread controlThread_;
    int wakeOnLanFd_ = -1;
    uint16_t wakeOnLanPort_ = 0;
    std::thread wakeOnLanThread_;
    std::atomic<bool> stopping_{false};
    std::string lastControlText_;
    mutable std::atomic<uint32_t> frameCounter_{0};
};

} // namespace ppsim
