// The console's metrics endpoint, when calinput.cfg switches it on
// (MetricsListen in the frontend block): the server on its own thread, the
// GUI heartbeat that measures the GUI thread's stalls, and the watch of the
// log's state. Made before the main window and destroyed after it.
#pragma once

#include <GuiHeartbeat.h>
#include <LogWatch.h>
#include <MetricsServer.h>

#include <memory>

class panoryx;

namespace Tessary {

class MetricsEndpoint {
public:
    // None when the key is absent; a key that cannot be used is logged and
    // the console runs without the endpoint.
    static std::unique_ptr<MetricsEndpoint> startFor(const panoryx &model);

    uint16_t port() const { return server_.port(); }

private:
    MetricsEndpoint();

    metrics::LogWatch logWatch_;
    metrics::GuiHeartbeat heartbeat_;
    metrics::MetricsServer server_;
};

} // namespace Tessary
