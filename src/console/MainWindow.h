// The console's only top-level window.
#pragma once

#include <QWidget>

class panoryx;

namespace Tessary {

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(panoryx *model, QWidget *parent = nullptr);

    panoryx *model() const { return aconf; }

private:
    panoryx *aconf;
};

} // namespace Tessary
