#include "RendererProbe.h"

#include <Exchange.h>
#include <ServiceCommands.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace Tessary {

namespace {

// A probe that answers within this time leaves the window as it is (no
// flicker); a longer one disables it until it ends.
constexpr int kDisableAfterMs = 150;

exchange::Task<void> probe(panoryx &model, QPointer<QWidget> window)
{
    // The timer lives in the exchange: it goes when the probe ends.
    QTimer slow;
    slow.setSingleShot(true);
    bool disabled = false;
    QObject::connect(&slow, &QTimer::timeout, [window, &disabled] {
        if (window && window->isEnabled()) {
            window->setEnabled(false);
            disabled = true;
        }
    });
    slow.start(kDisableAfterMs);

    panoryx *m = &model;
    auto attempt = [m] {
        const bool answered = m->check_connection(CALVIEW, 1);
        if (answered)
            m->connect(CALVIEW);
        return answered;
    };
    const bool answered = co_await exchange::onDevice(model.device, rendererName(model), attempt);
    slow.stop();
    model.powerstate = answered ? 1 : 0;
    crInfo("renderer probe: powerstate %d", static_cast<int>(model.powerstate));
    if (disabled && window)
        window->setEnabled(true);
}

} // namespace

void probeRenderer(panoryx &model, QWidget *window)
{
    // At start-up nothing else runs; should something, the probe follows it.
    QPointer<QWidget> guard(window);
    model.busy.whenIdle([&model, guard] {
        if (guard)
            exchange::startHolding(model.busy, guard, probe(model, guard));
    });
}

} // namespace Tessary
