// The small always-on-top "Please Wait" window with a progress bar, shown
// while a view configuration or viewing mode is switched, a calibration is
// applied or the camera is prepared.
//
// Its operations sleep on the UI thread and then let pending events through:
// that is how the bar stays visible during the synchronous network exchanges
// of its users. The user creates and shows it, drives it, and finally closes
// and disposes it; it never closes itself.
#pragma once

#include <ChangeProgress.h>

#include <QString>
#include <QWidget>

#include <cstdint>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace Tessary {

class ChangeConfigNotice : public QWidget, public ChangeProgress {
    Q_OBJECT
public:
    explicit ChangeConfigNotice(const QString &caption, QWidget *parent = nullptr);
    ~ChangeConfigNotice() override;

    void SetProgress(int32_t toValue) override;
    void StepProgress(int32_t inc) override;
    void SetProgressTo(int32_t val) override;
    void StepProgressOverTime(int32_t steps, int32_t stime) override;
    void SetError(const QString &errorText) override;
    void SetError() override;
    void Redraw() override;

    int32_t progress() const;

    // The pause before each step of StepProgressOverTime, in milliseconds.
    static int stepPauseMs(int32_t steps, int32_t stime);

    // Makes the notice the one the command functions of the network library
    // show (installChangeProgressFactory). Called once by the application.
    static void installAsChangeProgress();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void hideError();
    // Value plus inc, kept within the bar's range.
    void advance(int32_t inc);

    QLabel *labelChangeViewConfig = nullptr;
    // Drives StepProgressOverTime: one step a tick until stepsLeft_ is 0.
    QTimer *stepTimer_ = nullptr;
    int32_t stepsLeft_ = 0;
    QProgressBar *progressBarViewConfig = nullptr;
    QPushButton *buttonError = nullptr;
};

} // namespace Tessary
