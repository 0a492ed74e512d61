// The reference of the start-up benchmark: a bare Qt window program that
// shows an empty window of the console's size and writes the same line as the
// console once the window's first paint has been handled.
#include <QApplication>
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
    FirstPaintLog firstPaint;
    window.installEventFilter(&firstPaint);
    window.show();
    return app.exec();
}
