/*
 * Shows the simulator's live state in a window: a large wall picture, a small webcam picture and a
 * status text, all rebuilt on each tick of a 100 ms timer. The constructor builds the labels and
 * layout, starts the timer and paints once right away. Each refresh reads only from the Simulator
 * passed in: the wall and webcam images, and a snapshot of the state for the text.
 */
#include "WallWindow.h"

#include "Simulator.h"

#include <QHBoxLayout>
#include <QPixmap>
#include <QVBoxLayout>

namespace ppsim {

WallWindow::WallWindow(Simulator &simulator, QWidget *parent)
    : QWidget(parent), simulator_(simulator), wall_(new QLabel(this)), camera_(new QLabel(this)),
      status_(new QLabel(this))
{
    setObjectName("ppsimWallWindow");
    setWindowTitle("SmartPanoryx virtual wall (panoryx-ppsim)");
    wall_->setObjectName("labelWall");
    camera_->setObjectName("labelCamera");
    status_->setObjectName("labelStatus");
    wall_->setMinimumSize(640, 180);
    wall_->setAlignment(Qt::AlignCenter);
    camera_->setFixedSize(320, 240);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(wall_, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(status_, 1);
    bottom->addWidget(camera_);
    layout->addLayout(bottom);
    connect(&timer_, &QTimer::timeout, this, &WallWindow::refresh);
    // Ten refreshes a second. The timer fires on this window's thread, so refresh never runs at
    // the same time as itself.
    timer_.start(100);
    resize(1300, 700);
    // Paints now so the window is not empty until the first tick.
    refresh();
}

void WallWindow::refresh()
{
    // Before layout the label may still be tiny, so the wall is never painted narrower than 320
    // pixels.
    int width = std::max(320, wall_->width());
    QImage wall = simulator_.wallImage(width);
    // KeepAspectRatio leaves bars beside or above the wall instead of stretching it.
    wall_->setPixmap(QPixmap::fromImage(wall).scaled(wall_->size(), Qt::KeepAspectRatio,
                                                     Qt::SmoothTransformation));
    // The webcam frame is stretched to the fixed 320x240 label whatever its own aspect.
    camera_->setPixmap(QPixmap::fromImage(simulator_.webcamImage()).scaled(camera_->size()));
    WallSnapshot s = simulator_.state().snapshot();
    // Only the codes 8 and 4 have their own names; any other value reads as the calibrated view.
    const char *mode = s.displayMode == 8   ? "picture viewer"
                       : s.displayMode == 4 ? "calibration helper"
                                            : "calibrated view";
    QString text = QString("Projectors: %1%2%3\nDisplay: %4\nView configuration: %5\n"
                           "Calibration: %6\nScript: %7%8\nProjector mode: %9")
                       .arg(s.powerOn ? "on" : "off")
                       .arg(s.blanked ? ", blanked" : "")
                       .arg(s.frozen ? ", frozen" : "")
                       .arg(mode)
                       .arg(QString::fromStdString(s.viewConfig))
                       .arg(QString::fromStdString(s.calibration))
                       .arg(QString::fromStdString(s.script))
                       .arg(s.eyesSwapped ? " (eyes swapped)" : "")
                       .arg(s.projectorMode);
    // The shown number counts from 1. With no pictures it reads "Picture 0 of 0".
    if (s.displayMode == 8)
        text += QString("\nPicture %1 of %2 in %3")
                    .arg(s.pictureCount ? s.pictureIndex + 1 : 0)
                    .arg(s.pictureCount)
                    .arg(QString::fromStdString(s.pictureFolder));
    status_->setText(text);
}

} // namespace ppsim
