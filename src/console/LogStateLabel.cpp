#include "LogStateLabel.h"

#include <QFileInfo>
#include <QMetaObject>

namespace Tessary {

LogStateLabel::LogStateLabel(QWidget *parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("labelLogState"));
    setWordWrap(true);
    QPalette warm = palette();
    warm.setColor(QPalette::WindowText, QColor(255, 186, 120));
    setPalette(warm);
    setVisible(false);
    // The channels call from whichever thread logged: the label changes on
    // its own thread, in a later turn of its event loop.
    previous_ = crSetLogFileStateHook([this](bool written, const std::string &file,
                                             const std::string &reason) {
        if (previous_) // the metrics' watch of the log, when the endpoint is on
            previous_(written, file, reason);
        QMetaObject::invokeMethod(
            this,
            [this, written, file = QString::fromLocal8Bit(file.c_str()),
             reason = QString::fromLocal8Bit(reason.c_str())] { showState(written, file, reason); },
            Qt::QueuedConnection);
    });
}

LogStateLabel::~LogStateLabel()
{
    crSetLogFileStateHook(std::move(previous_));
}

QString LogStateLabel::textFor(const QString &file, const QString &reason)
{
    return QStringLiteral("The log file %1 is not being written: %2")
        .arg(QFileInfo(file).fileName(), reason);
}

void LogStateLabel::showState(bool written, const QString &file, const QString &reason)
{
    if (!written)
        setText(textFor(file, reason));
    setVisible(!written);
}

} // namespace Tessary
