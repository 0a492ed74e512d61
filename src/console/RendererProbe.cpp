#include "RendererProbe.h"

#include <panoryx.h>

#include <crutil/crutil.h>

#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace Tessary {

namespace {

// A probe that answers within this time leaves the window as it is (no
// flicker); a longer one disables it until it ends.
constexpr int kDisableAfterMs = 150;

} // namespace

void probeRenderer(panoryx &model, QWidget *window)
{
    model.busy.run([&model, window] {
        bool answered = false;
        std::unique_ptr<QThread> attempt(
            QThread::create([&] { answered = model.check_connection(CALVIEW, 1); }));
        QPointer<QWidget> shown(window);
        bool disabled = false;
        QTimer slow;
        slow.setSingleShot(true);
        QObject::connect(&slow, &QTimer::timeout, [&] {
            if (shown && shown->isEnabled()) {
                shown->setEnabled(false);
                disabled = true;
            }
        });
        QEventLoop wait;
        QObject::connect(attempt.get(), &QThread::finished, &wait, &QEventLoop::quit);
        slow.start(kDisableAfterMs);
        attempt->start();
        wait.exec();
        attempt->wait();
        slow.stop();
        if (answered) {
            model.connect(CALVIEW);
            model.powerstate = 1;
        } else {
            model.powerstate = 0;
        }
        crInfo("renderer probe: powerstate %d", static_cast<int>(model.powerstate));
        if (disabled && shown)
            shown->setEnabled(true);
    });
}

} // namespace Tessary
