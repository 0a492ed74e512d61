#include "ChangeConfigNotice.h"

#include <Utilities.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace Tessary {

namespace {

// The pause of every progress operation: long enough for the bar to be seen.
constexpr int kOperationPauseMs = 100;
// How long showPainted() waits for the window system to expose the notice.
constexpr int kExposeWaitMs = 2000;
// StepProgressOverTime never pauses less than this per step.
constexpr float kMinimumStepPauseMs = 10.0f;

void sleepMs(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void processPendingEvents()
{
    QCoreApplication::processEvents();
}

} // namespace

ChangeConfigNotice::ChangeConfigNotice(const QString &caption, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("ChangeConfigNotice"));
    setWindowTitle(QStringLiteral("Please Wait"));

    labelChangeViewConfig = new QLabel(QStringLiteral("Changing View Configuration ..."), this);
    labelChangeViewConfig->setObjectName(QStringLiteral("labelChangeViewConfig"));
    labelChangeViewConfig->setAlignment(Qt::AlignCenter);

    progressBarViewConfig = new QProgressBar(this);
    progressBarViewConfig->setObjectName(QStringLiteral("progressBarViewConfig"));
    progressBarViewConfig->setRange(0, 100);
    progressBarViewConfig->setTextVisible(false);
    progressBarViewConfig->setMinimumWidth(320);

    // An indicator only: it has no action.
    buttonError = new QPushButton(QStringLiteral("E r r o r"), this);
    buttonError->setObjectName(QStringLiteral("buttonError"));
    buttonError->setFocusPolicy(Qt::NoFocus);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(labelChangeViewConfig);
    layout->addWidget(progressBarViewConfig);
    layout->addWidget(buttonError, 0, Qt::AlignHCenter);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    applyConsoleLook(this);

    hideError();
    progressBarViewConfig->setValue(0);
    labelChangeViewConfig->setText(caption);
    Redraw();
    processPendingEvents();
}

ChangeConfigNotice::~ChangeConfigNotice() = default;

void ChangeConfigNotice::installAsChangeProgress()
{
    installChangeProgressFactory([](const QString &caption) -> std::unique_ptr<ChangeProgress> {
        auto notice = std::make_unique<ChangeConfigNotice>(caption);
        notice->showPainted();
        return notice;
    });
}

void ChangeConfigNotice::showPainted()
{
    show();
    // The window system draws a window only once it has exposed it; the work
    // that follows lets no events through, so they are let through here until
    // then (bounded: a window system that never answers must not hang us).
    QElapsedTimer clock;
    clock.start();
    while (!isExposedOnScreen() && clock.elapsed() < kExposeWaitMs) {
        processPendingEvents();
        if (!isExposedOnScreen())
            sleepMs(1);
    }
    repaint();
    processPendingEvents();
}

bool ChangeConfigNotice::isExposedOnScreen() const
{
    const QWindow *window = windowHandle();
    return window && window->isExposed();
}

void ChangeConfigNotice::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (QScreen *display = screen() ? screen() : QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(display->availableGeometry().center());
        move(frame.topLeft());
    }
}

int32_t ChangeConfigNotice::progress() const
{
    return progressBarViewConfig->value();
}

void ChangeConfigNotice::hideError()
{
    buttonError->setVisible(false);
    buttonError->setEnabled(false);
}

void ChangeConfigNotice::advance(int32_t inc)
{
    const int value =
        std::clamp(progressBarViewConfig->value() + inc, progressBarViewConfig->minimum(),
                   progressBarViewConfig->maximum());
    progressBarViewConfig->setValue(value);
}

void ChangeConfigNotice::Redraw()
{
    if (isVisible())
        repaint();
}

void ChangeConfigNotice::SetProgress(int32_t toValue)
{
    hideError();
    progressBarViewConfig->setValue(toValue);
    Redraw();
    sleepMs(kOperationPauseMs);
    processPendingEvents();
}

void ChangeConfigNotice::StepProgress(int32_t inc)
{
    hideError();
    advance(inc);
    Redraw();
    sleepMs(kOperationPauseMs);
    processPendingEvents();
}

void ChangeConfigNotice::SetProgressTo(int32_t val)
{
    hideError();
    progressBarViewConfig->setValue(val);
    sleepMs(kOperationPauseMs);
    Redraw();
    processPendingEvents();
}

int ChangeConfigNotice::stepPauseMs(int32_t steps, int32_t stime)
{
    if (steps <= 0)
        return 0;
    float pause = static_cast<float>(stime / steps) - 500.0f;
    if (pause < kMinimumStepPauseMs)
        pause = kMinimumStepPauseMs;
    return static_cast<int>(pause);
}

void ChangeConfigNotice::StepProgressOverTime(int32_t steps, int32_t stime)
{
    if (steps <= 0)
        return;
    const int pause = stepPauseMs(steps, stime);
    for (int32_t i = 0; i < steps; ++i) {
        sleepMs(pause);
        advance(1);
        // Painted at once: no events are processed inside this loop.
        if (isVisible())
            progressBarViewConfig->repaint();
    }
}

void ChangeConfigNotice::SetError(const QString &errorText)
{
    buttonError->setText(errorText);
    SetError();
}

void ChangeConfigNotice::SetError()
{
    buttonError->setVisible(true);
    buttonError->setEnabled(true);
}

} // namespace Tessary
