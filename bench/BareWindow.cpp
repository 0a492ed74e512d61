// The reference of the start-up benchmark: a bare Qt window program that
// shows an empty window of the console's size and writes the same line as the
// console once the window's first paint has been handled. With --text the
// window shows one line of text (so the program loads the system's fonts, as
// every window with text does).
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

class FirstPaintLog : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, [] {
                std::fputs("main window first painted\n", stderr);
                std::fflush(stderr);
            });
        }
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(1180, 760); // the console's size
    if (argc > 1 && QString::fromLocal8Bit(argv[1]) == QLatin1String("--text"))
        (new QLabel(QStringLiteral("Choose Media Control or Calibration on the left"), &window))
            ->move(20, 20);
    FirstPaintLog firstPaint;
    window.installEventFilter(&firstPaint);
    window.show();
    return app.exec();
}
