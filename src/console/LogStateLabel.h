// A line of the state panel that tells the operator the log file is not being
// written (a full disk, a file that cannot be opened): shown once when the
// first line is lost, hidden again when a line reaches the file.
#pragma once

#include <crutil/crutil.h>

#include <QLabel>

namespace Tessary {

class LogStateLabel : public QLabel {
    Q_OBJECT
public:
    explicit LogStateLabel(QWidget *parent = nullptr);
    ~LogStateLabel() override;

    // The text shown for a file and the reason it is not written.
    static QString textFor(const QString &file, const QString &reason);

private:
    void showState(bool written, const QString &file, const QString &reason);

    CRLogFileStateHook previous_;
};

} // namespace Tessary
