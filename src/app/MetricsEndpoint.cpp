/*
 * Starts the metrics endpoint only when the model's frontend block holds a usable MetricsListen
 * text. The text is parsed into a listen address, and a fresh endpoint then starts its server
 * there. Each failure along the way is logged and yields no endpoint. The log watch, the heartbeat
 * and the server all report through metrics::WallMetrics::console().
 */
#include "MetricsEndpoint.h"

#include <WallMetrics.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <string>

namespace Tessary {

namespace {

constexpr const char *kListenKey = "MetricsListen";

bool hasOption(const CRChunkBlock_s *block, const char *name)
{
    for (unsigned i = 0; i < crChunkBlockOptionCount(block); ++i)
        if (std::string(crChunkBlockOptionName(block, i)) == name)
            return true;
    return false;
}

} // namespace

MetricsEndpoint::MetricsEndpoint()
    : logWatch_(metrics::WallMetrics::console()),
      heartbeat_([](double seconds) { metrics::WallMetrics::console().noteGuiStall(seconds); }),
      server_([] { return metrics::WallMetrics::console().exposition(); })
{
}

std::unique_ptr<MetricsEndpoint> MetricsEndpoint::startFor(const panoryx &model)
{
    const char *text = nullptr;
    if (!model.frontendBlock)
        return nullptr;
    // A read that fails and a present option that is not a text differ only in the warning: an
    // absent key stays silent.
    if (!crChunkBlockOptionAsString(model.frontendBlock, kListenKey, &text) || !text) {
        if (hasOption(model.frontendBlock, kListenKey))
            crWarning("%s is not a text (s \"PORT\" or s \"ADDRESS:PORT\"); the metrics "
                      "endpoint stays off",
                      kListenKey);
        return nullptr;
    }
    std::string error;
    const std::optional<metrics::ListenAddress> listen = metrics::parseListenAddress(text, &error);
    if (!listen) {
        crWarning("%s: %s; the metrics endpoint stays off", kListenKey, error.c_str());
        return nullptr;
    }
    // The constructor is private, which std::make_unique cannot reach, so the endpoint is made
    // with new.
    std::unique_ptr<MetricsEndpoint> endpoint(new MetricsEndpoint());
    if (!endpoint->server_.start(*listen, &error)) {
        crWarning("metrics endpoint: %s; it stays off", error.c_str());
        return nullptr;
    }
    // The logged port is the one the running server reports, not the one in the text.
    crInfo("metrics endpoint at http://%s:%u/metrics", listen->address.c_str(),
           unsigned(endpoint->port()));
    return endpoint;
}

} // namespace Tessary
