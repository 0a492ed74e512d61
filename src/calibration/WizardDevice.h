// The wizard's commands to the renderer that have no reply (display modes,
// test patterns, border bars): each runs on the model's device thread as an
// exchange of its own, in the order they were given, and the click that
// gives one returns at once. Their results are not reported (as the steps
// ignore them); a renderer that does not take them is offered to stop
// waiting on after 3 s.
#pragma once

#include <Exchange.h>

#include <QObject>

#include <cstdint>
#include <functional>

class panoryx;

namespace Tessary {

// Runs job, which sends about bytes bytes to the renderer, on the device
// thread within one deadline; owner ends the exchange (not the job, which
// has its copies).
void sendToRenderer(QObject *owner, panoryx &model, std::function<void()> job,
                    uint64_t bytes = 1024);

// The renderer's display modes (command 2).
void switchToCalibratedView(QObject *owner, panoryx &model);
void switchToCalibHelperDirect(QObject *owner, panoryx &model);

// step, ms milliseconds from now, unless owner has gone by then.
void afterPause(QObject *owner, int ms, std::function<void()> step);

} // namespace Tessary
