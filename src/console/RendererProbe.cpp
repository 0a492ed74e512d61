#include "RendererProbe.h"

#include <panoryx.h>

#include <crutil/crutil.h>

#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>

namespace Tessary {

namespace {

// A probe that answers within this time leaves the window as it is (no
// flicker); a longer one disables it until it ends.
constexpr int kDisableAfterMs = 150;

// One probe, as states: the attempt runs on its thread while the event loop
// goes on; its end (the thread's finished signal) completes the exchange.
// Owned by the window: a window that goes first waits for the attempt.
class Probe : public QObject {
public:
    Probe(panoryx &model, QWidget *window) : QObject(window), model_(model), window_(window)
    {
        attempt_.reset(
            QThread::create([this] { answered_ = model_.check_connection(CALVIEW, 1); }));
        connect(attempt_.get(), &QThread::finished, this, &Probe::finish);
        slow_.setSingleShot(true);
        connect(&slow_, &QTimer::timeout, this, [this] {
            if (window_ && window_->isEnabled()) {
                window_->setEnabled(false);
                disabled_ = true;
            }
        });
        slow_.start(kDisableAfterMs);
        attempt_->start();
    }

    ~Probe() override
    {
        attempt_->wait();
        if (!finished_)
            model_.busy.end();
    }

private:
    void finish()
    {
        if (finished_)
            return;
        finished_ = true;
        slow_.stop();
        if (answered_) {
            model_.connect(CALVIEW);
            model_.powerstate = 1;
        } else {
            model_.powerstate = 0;
        }
        crInfo("renderer probe: powerstate %d", static_cast<int>(model_.powerstate));
        if (disabled_ && window_)
            window_->setEnabled(true);
        model_.busy.end();
        deleteLater();
    }

    panoryx &model_;
    QPointer<QWidget> window_;
    std::unique_ptr<QThread> attempt_;
    std::atomic<bool> answered_{false};
    QTimer slow_;
    bool disabled_ = false;
    bool finished_ = false;
};

} // namespace

void probeRenderer(panoryx &model, QWidget *window)
{
    // At start-up nothing else runs; should something, the probe follows it.
    model.busy.whenIdle([&model, window] {
        if (model.busy.begin())
            new Probe(model, window);
    });
}

} // namespace Tessary
