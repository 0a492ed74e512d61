/*
 * Starts the wizard's renderer commands and delayed steps as exchanges owned by a QObject. Each
 * command runs its job on the model's device thread under a deadline derived from its byte count,
 * and each delayed step runs after a pause.
 */
#include "WizardDevice.h"

#include "CalibrationComputation.h"

#include <ServiceCommands.h>
#include <panoryx.h>

namespace Tessary {

namespace {

exchange::Task<void> rendererCommand(panoryx &model, std::function<void()> job, uint64_t bytes)
{
    co_await exchange::onDevice(model.device, rendererName(model), job,
                                DeviceExchangeDeadlineMs(bytes));
}

exchange::Task<void> pauseThen(int ms, std::function<void()> step)
{
    co_await exchange::pause(ms);
    step();
}

} // namespace

void sendToRenderer(QObject *owner, panoryx &model, std::function<void()> job, uint64_t bytes)
{
    exchange::start(owner, rendererCommand(model, std::move(job), bytes));
}

void switchToCalibratedView(QObject *owner, panoryx &model)
{
    // model is captured by reference, so it must outlive the exchange that runs this job.
    sendToRenderer(owner, model, [&model] { SwitchToCalibratedViewMode(model); });
}

void switchToCalibHelperDirect(QObject *owner, panoryx &model)
{
    sendToRenderer(owner, model, [&model] { SwitchToCalibHelperDIRECTMode(model); });
}

void afterPause(QObject *owner, int ms, std::function<void()> step)
{
    exchange::start(owner, pauseThen(ms, std::move(step)));
}

} // namespace Tessary
