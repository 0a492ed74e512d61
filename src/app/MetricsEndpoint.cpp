#include "MetricsEndpoint.h"

#include <WallMetrics.h>
#include <panoryx.h>

#include <crutil/crutil.h>

namespace Tessary {

namespace {
constexpr const char *kListenKey = "MetricsListen";
}

MetricsEndpoint::MetricsEndpoint()
    : logWatch_(metrics::WallMetrics::console()),
      heartbeat_([](double seconds) { metrics::WallMetrics::console().noteGuiStall(seconds); }),
      server_([] { return metrics::WallMetrics::console().exposition(); })
{
}

std::unique_ptr<MetricsEndpoint> MetricsEndpoint::startFor(const panoryx &model)
{
    const char *text = nullptr;
    if (!model.frontendBlock ||
        !crChunkBlockOptionAsString(model.frontendBlock, kListenKey, &text) || !text)
        return nullptr;
    std::string error;
    const std::optional<metrics::ListenAddress> listen = metrics::parseListenAddress(text, &error);
    if (!listen) {
        crWarning("%s: %s; the metrics endpoint stays off", kListenKey, error.c_str());
        return nullptr;
    }
    std::unique_ptr<MetricsEndpoint> endpoint(new MetricsEndpoint());
    if (!endpoint->server_.start(*listen, &error)) {
        crWarning("metrics endpoint: %s; it stays off", error.c_str());
        return nullptr;
    }
    crInfo("metrics endpoint at http://%s:%u/metrics", listen->address.c_str(),
           unsigned(endpoint->port()));
    return endpoint;
}

} // namespace Tessary
