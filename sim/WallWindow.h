// The --show window: the live virtual wall, for demos and training.
#pragma once

#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace ppsim {

class Simulator;

class WallWindow : public QWidget {
    Q_OBJECT
public:
    explicit WallWindow(Simulator &simulator, QWidget *parent = nullptr);

private:
    void refresh();

    Simulator &simulator_;
    QLabel *wall_;
    QLabel *camera_;
    QLabel *status_;
    QTimer timer_;
};

} // namespace ppsim
