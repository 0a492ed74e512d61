/*
 * Builds and drives the "Please Wait" progress window: a caption label, a 0 to 100 bar and a
 * hidden error indicator, stacked in a fixed-size layout. Every progress setter hides the error
 * indicator first, so a later SetProgress clears an error shown earlier, and SetError shows it
 * again. StepProgressOverTime hands its steps to a timer that adds one step per tick.
 * installAsChangeProgress registers a factory that creates and shows a new notice for each
 * caption.
 */
#include "ChangeConfigNotice.h"

#include <Utilities.h>

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace Tessary {

// A tool window kept above the others, with only a title and a close box; the fixed-size hint and
// the layout's SetFixedSize keep it at the size its content needs.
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

    // The window starts with the error hidden and the bar empty, and the caption passed in
    // replaces the label's default text.
    hideError();
    progressBarViewConfig->setValue(0);
    labelChangeViewConfig->setText(caption);

    stepTimer_ = new QTimer(this);
    // Each tick adds one step and counts stepsLeft_ down, stopping at 0: steps = 5 gives five
    // ticks and a bar 5 higher, clamped at 100.
    connect(stepTimer_, &QTimer::timeout, this, [this] {
        advance(1);
        if (--stepsLeft_ <= 0)
            stepTimer_->stop();
    });
}

ChangeConfigNotice::~ChangeConfigNotice() = default;

void ChangeConfigNotice::installAsChangeProgress()
{
    // Each call makes a new notice, and the unique_ptr passes ownership to the caller.
    installChangeProgressFactory([](const QString &caption) -> std::unique_ptr<ChangeProgress> {
        auto notice = std::make_unique<ChangeConfigNotice>(caption);
        // Painted when the exchange that opened it returns to the event loop.
        notice->show();
        return notice;
    });
}

void ChangeConfigNotice::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window is centred on the available area of its own screen, or of the primary screen
    // before it has one; with neither, it stays where it is.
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
    // Value 95 plus inc 10 gives 100, and 3 plus -5 gives 0, because the constructor set the range
    // to 0..100.
    const int value =
        std::clamp(progressBarViewConfig->value() + inc, progressBarViewConfig->minimum(),
                   progressBarViewConfig->maximum());
    progressBarViewConfig->setValue(value);
}

void ChangeConfigNotice::Redraw()
{
    update();
}

void ChangeConfigNotice::SetProgress(int32_t toValue)
{
    hideError();
    progressBarViewConfig->setValue(toValue);
}

void ChangeConfigNotice::StepProgress(int32_t inc)
{
    hideError();
    advance(inc);
}

void ChangeConfigNotice::SetProgressTo(int32_t val)
{
    hideError();
    progressBarViewConfig->setValue(val);
}

int ChangeConfigNotice::stepPauseMs(int32_t steps, int32_t stime)
{
    return progressStepPauseMs(steps, stime);
}

void ChangeConfigNotice::StepProgressOverTime(int32_t steps, int32_t stime)
{
    // Steps still to go from an earlier call are taken at once.
    if (stepsLeft_ > 0)
        advance(stepsLeft_);
    // Steps of 0 or fewer stop any running timer and leave the bar as the catch-up above left it.
    stepsLeft_ = steps;
    if (steps <= 0) {
        stepTimer_->stop();
        return;
    }
    // The tick interval comes from progressStepPauseMs for these steps and this stime.
    stepTimer_->start(stepPauseMs(steps, stime));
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
