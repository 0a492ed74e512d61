// panoryx-screenshots OUTDIR: the pictures of docs/operator-guide.md and
// docs/service-guide.md, taken from the real windows.
//
// Runs the simulated pixel processor in this process (so that the wall it
// paints can be pictured beside the console), the demo installation in a
// scratch working directory with the virtual DSLR, and the console's main
// window with the windows its screens open. A script then clicks the real
// controls, found by their object names, as an operator and a service
// technician do, and saves PNG pictures no wider than a page. Message boxes
// are the console's own boxes, shown and painted; each is pictured and then
// answered as the script says. Device answers (pings) come from the script:
// the installation is off at first and comes up on Power.
//
// Exit status 0 when every picture was saved; 1, with the step that failed on
// standard error, otherwise.
#include <ChangeConfigNotice.h>
#include <ConsoleWindows.h>
#include <DialogService.h>
#include <IcmpPinger.h>
#include <MainWindow.h>
#include <RendererProbe.h>
#include <Simulator.h>
#include <StopWaitingOffer.h>
#include <SystemStateMonitor.h>
#include <Utilities.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// The widest picture a guide shows at its own size.
constexpr int kPageWidth = 800;
// The PIN the demo's new calibration asks in the pictures.
const QString kCalibPin = QStringLiteral("9160");
// How far the projector step's picture moves a bar, in projector pixels.
constexpr int kFramingPixels = 120;
// Every step ends within this time, or the run fails (a bound against hangs).
constexpr int kStepLimitMs = 120000;

// Absolute path of the output directory, set by main before any step runs; savePicture joins each
// picture's name to it.
QString outDir;
// The script's step running now: the state each picture is taken in, named
// with the picture on standard output.
QString currentStep = QStringLiteral("start");

// Flushes standard error itself because _exit skips stdio flushing, atexit handlers and
// destructors. Standard output is flushed after each line it prints, so no printed line is lost
// either.
[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "screenshots: %s\n", qPrintable(why));
    std::fflush(stderr);
    // The simulator's threads and the modal loops are left as they are.
    _exit(1);
}

// Takes the image by value so that it can scale and convert its own copy. For example, a
// 1600-pixel-wide grab is saved at 800 pixels wide with half its height, while a 640-wide grab
// keeps its size.
void savePicture(const QString &name, QImage image)
{
    // A null image ends the run rather than writing an empty file.
    if (image.isNull())
        fail(QStringLiteral("%1: nothing to picture").arg(name));
    if (image.width() > kPageWidth)
        image = image.scaledToWidth(kPageWidth, Qt::SmoothTransformation);
    // RGB32 has no alpha channel, so every saved PNG is opaque.
    image = image.convertToFormat(QImage::Format_RGB32);
    const QString path = QDir(outDir).filePath(name + QStringLiteral(".png"));
    // An unwritable output directory ends the run here, naming the path.
    if (!image.save(path, "PNG"))
        fail(QStringLiteral("cannot write %1").arg(path));
    // The line the guides' test reads: each picture with the state it shows.
    std::printf("screenshots: picture %s.png %dx%d in state: %s\n", qPrintable(name), image.width(),
                image.height(), qPrintable(currentStep));
    // Flushed at once so that a later fail, which leaves through _exit, cannot swallow the line.
    std::fflush(stdout);
}

// A message box with its caption above it, as a window manager draws it: the
// grab of the box alone has no title bar.
void pictureBox(const QString &name, QWidget *box, const QString &caption)
{
    // Lets pending layout and paint events run so that the grab shows the box as it is drawn now.
    QCoreApplication::processEvents();
    const QImage content = box->grab().toImage();
    const QFont font = box->font();
    // The title bar is the font's line height plus 12 pixels; with a 16-pixel font it is 28 pixels
    // tall.
    const int bar = QFontMetrics(font).height() + 12;
    // A one-pixel grey border on the left, right, top and bottom. The title fill starts at y=1 and
    // is bar-1 tall, the content sits at y=bar, and the last row is border, so the height is
    // content + bar + 1.
    QImage framed(content.width() + 2, content.height() + bar + 1, QImage::Format_RGB32);
    framed.fill(QColor(0x50, 0x50, 0x50));
    QPainter painter(&framed);
    painter.fillRect(1, 1, content.width(), bar - 1, QColor(0x3b, 0x5b, 0x84));
    painter.setPen(Qt::white);
    painter.setFont(font);
    // The caption starts 10 pixels in and its rectangle ends 10 pixels before the right edge, so a
    // long caption is clipped there.
    painter.drawText(QRect(10, 1, content.width() - 20, bar - 1), Qt::AlignVCenter | Qt::AlignLeft,
                     caption);
    painter.drawImage(1, bar, content);
    // The painter is ended before saving so that all its drawing is in the image.
    painter.end();
    savePicture(name, framed);
}

// A window as the screen shows it: painted now, with its children.
void picture(const QString &name, QWidget *window)
{
    // Same reason as in pictureBox: pending paints run before the grab.
    QCoreApplication::processEvents();
    savePicture(name, window->grab().toImage());
}

// ---- controls by object name ----

QWidget *shownWindow(const QString &name)
{
    // Returns the first visible top-level widget with this object name, or null. A window that is
    // hidden but not deleted is passed over, so a closed window reads as gone.
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->objectName() == name && top->isVisible())
            return top;
    return nullptr;
}

// The failing form, for actions. Ready conditions use shownWindow instead, where null only means
// "not yet".
QWidget *window(const QString &name)
{
    QWidget *top = shownWindow(name);
    if (!top)
        fail(QStringLiteral("no window %1 is shown").arg(name));
    return top;
}

// findChild searches descendants at any depth and matches on both type and name. A null container,
// a missing name or a child of another type ends the run, naming both the container and the
// control.
template <class T = QWidget> T *control(QWidget *in, const QString &name)
{
    T *found = in ? in->findChild<T *>(name) : nullptr;
    if (!found)
        fail(QStringLiteral("%1 has no control %2").arg(in ? in->objectName() : QString(), name));
    return found;
}

// Never fails, so ready conditions can call it with a null window. isVisible is false while any
// ancestor is hidden.
bool shown(QWidget *in, const QString &name)
{
    QWidget *found = in ? in->findChild<QWidget *>(name) : nullptr;
    return found && found->isVisible();
}

// Matches buttons only. Like shown, it takes a null window and answers false.
bool usable(QWidget *in, const QString &name)
{
    auto *found = in ? in->findChild<QAbstractButton *>(name) : nullptr;
    return found && found->isVisible() && found->isEnabled();
}

// Reads the widget's "look" property as an int. An unset property reads as 0, because toInt on an
// invalid QVariant gives 0.
ButtonLook lookOf(QWidget *in, const QString &name)
{
    return static_cast<ButtonLook>(control(in, name)->property("look").toInt());
}

// A hidden or disabled button ends the run rather than taking a click that does nothing.
// QTest::mouseClick delivers press and release at the button's centre before returning, so a modal
// window that the click opens runs its loop inside this call.
void click(QAbstractButton *button)
{
    if (!button->isVisible() || !button->isEnabled())
        fail(QStringLiteral("%1 cannot be clicked").arg(button->objectName()));
    QTest::mouseClick(button, Qt::LeftButton);
}

void click(QWidget *in, const QString &name)
{
    click(control<QAbstractButton>(in, name));
}

// ---- the script ----

// Steps run one after the other: each waits until its condition holds (and
// has held for its settle time, so that the simulator has drawn what was
// sent) and then runs its action in a turn of its own, so that an action may
// open a modal window whose loop runs the following steps.
class Script : public QObject {
public:
    // Polls every 20 ms. This timer also fires inside nested modal loops, which is what lets steps
    // go on while a box or dialog is open.
    Script()
    {
        poll_.setInterval(20);
        connect(&poll_, &QTimer::timeout, this, [this] { tick(); });
    }

    // Appends a step. settleMs is how long ready() must keep returning true, without a break,
    // before the action runs.
    void then(const QString &what, std::function<bool()> ready, std::function<void()> action,
              int settleMs = 0)
    {
        steps_.push_back({what, std::move(ready), std::move(action), settleMs});
    }
    // A step that is always ready and has no settle time, so its action runs on the next poll
    // after the previous step's action has been scheduled.
    void then(const QString &what, std::function<void()> action)
    {
        then(
            what, [] { return true; }, std::move(action));
    }

    // The clock starts timing the first step's limit. main queues all steps before calling this.
    void start()
    {
        clock_.start();
        poll_.start();
    }

private:
    // One queued step. what names it on standard output and becomes currentStep while its action
    // runs.
    struct Step {
        QString what;
        std::function<bool()> ready;
        std::function<void()> action;
        int settleMs;
    };

    // Worked example: with settleMs 300 and ready() first true at elapsed 1000, readySince_
    // becomes 1000 and the action fires at the first poll at or after 1300. If ready() turns false
    // at 1200, readySince_ resets and the 300 ms start again. The 120-second limit is counted from
    // the previous action and checked only while ready() is false.
    void tick()
    {
        // The queue is empty only after the final "done" step has been taken, so polling stops for
        // good.
        if (steps_.empty()) {
            poll_.stop();
            return;
        }
        // This reference stays valid until pop_front below.
        Step &step = steps_.front();
        if (!step.ready()) {
            readySince_ = -1;
            if (clock_.elapsed() > kStepLimitMs)
                fail(QStringLiteral("timed out: %1").arg(step.what));
            return;
        }
        if (readySince_ < 0)
            readySince_ = clock_.elapsed();
        if (clock_.elapsed() - readySince_ < step.settleMs)
            return;
        std::printf("screenshots: %s\n", qPrintable(step.what));
        std::fflush(stdout);
        currentStep = step.what;
        // The action is moved out before pop_front destroys the Step that holds it.
        auto action = std::move(step.action);
        steps_.pop_front();
        readySince_ = -1;
        // Restarting makes the next step's time limit count from this action, not from the start
        // of the run.
        clock_.restart();
        // The action runs in a later turn of the event loop, so tick has returned and the deque is
        // no longer in use. If the action enters a modal exec, the poll timer keeps calling tick
        // inside that loop and later steps run there.
        QTimer::singleShot(0, this, action);
    }

    // Steps in the order they were queued; only the front one is ever tested.
    std::deque<Step> steps_;
    QTimer poll_;
    QElapsedTimer clock_;
    // -1 means the front step's condition does not currently hold.
    qint64 readySince_ = -1;
};

// ---- message boxes ----

// The console's own box, shown modally and painted; pictured when the script
// asks for it, then answered with the script's answer. A box the script does
// not expect (an error on the way) ends the run.
class GuideDialogs : public DialogService {
public:
    // Installs itself for the whole object's life and keeps the service it replaced; the
    // destructor puts that one back.
    GuideDialogs() { previous_ = installDialogService(this); }
    ~GuideDialogs() override { installDialogService(previous_); }

    // Rules are keyed by caption, so a second expect with the same caption replaces the first.
    // Each rule answers one box and is then removed. An empty pictureName answers without taking a
    // picture.
    void expect(const QString &caption, DialogResult answer, const QString &pictureName = {})
    {
        rules_[caption] = {answer, pictureName};
    }
    // True once a box with this caption has been answered.
    bool answered(const QString &caption) const { return answered_.contains(caption); }
    // Every box, whatever its caption, answered so (after a wait that was
    // stopped on purpose), until nothing is set again.
    void answerAny(std::optional<DialogResult> answer) { anyAnswer_ = answer; }

    // Precedence: a rule for the caption comes first, then the answerAny answer, and otherwise the
    // run ends. The returned value is always the rule's answer, never the button pressed, since
    // the box is closed by the timer with done(0).
    DialogResult show(const QString &text, const QString &caption, DialogButtons buttons,
                      DialogIcon icon) override
    {
        // A call from another thread is run on the GUI thread. BlockingQueuedConnection makes the
        // caller wait, which is why the lambda may capture result and the arguments by reference.
        if (QThread::currentThread() != qApp->thread()) {
            DialogResult result = DialogResult::None;
            QMetaObject::invokeMethod(
                qApp, [&] { result = show(text, caption, buttons, icon); },
                Qt::BlockingQueuedConnection);
            return result;
        }
        // Newlines in the text are logged as \n so that each box stays on one output line.
        std::printf("screenshots: box \"%s\": %s\n", qPrintable(caption),
                    qPrintable(QString(text).replace(QLatin1Char('\n'), QStringLiteral("\\n"))));
        const auto found = rules_.find(caption);
        if (found == rules_.end() && !anyAnswer_)
            fail(QStringLiteral("a box the script does not expect: \"%1\": %2").arg(caption, text));
        // A box answered through answerAny gets no picture, since its Rule has an empty name.
        const Rule rule = found != rules_.end() ? found->second : Rule{*anyAnswer_, QString()};
        // Erasing the rule means a second box with the same caption needs its own expect or
        // answerAny.
        if (found != rules_.end())
            rules_.erase(found);
        std::unique_ptr<QMessageBox> box = QtDialogService::makeBox(text, caption, buttons, icon);
        QMessageBox *shownBox = box.get();
        // Pictured once the box is on the screen and painted.
        QTimer::singleShot(300, shownBox, [shownBox, rule, caption] {
            if (!rule.pictureName.isEmpty())
                pictureBox(rule.pictureName, shownBox, caption);
            shownBox->done(0);
        });
        // A nested event loop: the script keeps polling while the box is open, and steps may
        // become ready during it.
        box->exec();
        // Recorded only after exec returns, so answered() turns true once the box has closed.
        answered_ << caption;
        return rule.answer;
    }

private:
    struct Rule {
        DialogResult answer;
        QString pictureName;
    };

    // The service that was installed before this one, restored by the destructor.
    DialogService *previous_ = nullptr;
    std::map<QString, Rule> rules_;
    // A list, so a caption answered twice appears twice; answered() only asks whether it is there.
    QStringList answered_;
    // When set, answers every box that has no rule of its own.
    std::optional<DialogResult> anyAnswer_;
};

// ---- device answers ----

// Whether the installation answers pings: off until Power is pressed. The
// tablet's wireless access point always answers.
bool devicesUp = false;
// Set in main from the model's WLAN_AP_IP, so pings to that host succeed even while devicesUp is
// false.
std::string accessPoint;

// Replies after 5 ms on this object's thread, never inside SendAsync itself. devicesUp is read
// when the reply is built, not when the ping is sent. The second argument is unused.
class GuidePinger : public QObject, public AsyncPinger {
public:
    void SendAsync(const std::string &host, int, const QVariant &userToken) override
    {
        QTimer::singleShot(5, this, [this, host, userToken] {
            PingCompletedEventArgs e;
            e.UserState = userToken;
            PingReply reply;
            reply.Status =
                devicesUp || host == accessPoint ? IPStatus::Success : IPStatus::TimedOut;
            reply.Address = host;
            e.Reply = reply;
            notifyCompleted(e);
        });
    }
};

// ---- the installation ----

std::map<QString, QString> readyPorts(const std::string &readyLine)
{
    // Collects every word=digits pair in the line; for example, "renderer=40001 camera=40007"
    // gives renderer→"40001" and camera→"40007". Pairs whose value is not digits are skipped, a
    // repeated name keeps its last value, and ports stay strings because they are pasted into
    // text.
    std::map<QString, QString> ports;
    static const QRegularExpression pair(QStringLiteral("(\\w+)=(\\d+)"));
    auto matches = pair.globalMatch(QString::fromStdString(readyLine));
    while (matches.hasNext()) {
        const auto m = matches.next();
        ports[m.captured(1)] = m.captured(2);
    }
    return ports;
}

// examples/calinput.cfg with the simulator's ports, quick device answers and
// the new calibration behind a PIN.
QByteArray demoConfiguration(const std::map<QString, QString> &ports)
{
    // PANORYX_SOURCE_DIR is fixed at build time, so the example is read from the source tree, not
    // from the scratch directory.
    QFile example(QStringLiteral(PANORYX_SOURCE_DIR "/examples/calinput.cfg"));
    if (!example.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(example.fileName()));
    QString text = QString::fromUtf8(example.readAll());
    // Values are written in the configuration's own form: "u" before a number, and "s" before a
    // quoted string. ports.at throws if the ready line did not name a service.
    const std::map<QString, QString> values = {
        {QStringLiteral("CalViewPort"),
         QStringLiteral("u ") + ports.at(QStringLiteral("renderer"))},
        {QStringLiteral("CalUtilPort"),
         QStringLiteral("u ") + ports.at(QStringLiteral("calibration"))},
        {QStringLiteral("SerialProxyPort"),
         QStringLiteral("u ") + ports.at(QStringLiteral("serial"))},
        {QStringLiteral("ColorControlPort"),
         QStringLiteral("u ") + ports.at(QStringLiteral("color"))},
        {QStringLiteral("WebcamPort"), QStringLiteral("u ") + ports.at(QStringLiteral("webcam"))},
        {QStringLiteral("DTrackCommandPort"),
         QStringLiteral("u ") + ports.at(QStringLiteral("tracking"))},
        {QStringLiteral("WakeOnLANPort"),
         QStringLiteral("u ") + ports.at(QStringLiteral("wakeonlan"))},
        {QStringLiteral("PingInterval"), QStringLiteral("u 100")},
        {QStringLiteral("CalibPIN"), QStringLiteral("s \"%1\"").arg(kCalibPin)},
    };
    for (const auto &[key, value] : values) {
        // Matches the key at the start of the text or after a newline, then optional spaces, '='
        // and the rest of the line. The replacement keeps the newline and "key =" and replaces
        // everything after them; for example, "PingInterval=u 5000" becomes "PingInterval= u 100".
        // A longer key such as PingIntervalX does not match, and neither does an indented line.
        const QRegularExpression line(QStringLiteral("(^|\\n)(%1\\s*=)[^\\n]*").arg(key));
        // A key missing from the example ends the run instead of producing a configuration that
        // silently keeps the example's value.
        if (!line.match(text).hasMatch())
            fail(QStringLiteral("the example has no %1").arg(key));
        // QString::replace with a regular expression rewrites every match, so a key that appears
        // twice gets the value twice.
        text.replace(line, QStringLiteral("\\1\\2 ") + value);
    }
    return text.toUtf8();
}

// WriteOnly truncates an existing file. A short write counts as a failure too.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        fail(QStringLiteral("cannot write %1").arg(path));
}

// The virtual DSLR as the D5000's camera module, photographing the simulator.
// Like a real camera it takes the size it is set to, not the wizard's choice:
// set to "Small", as the camera step in the pictures says.
void installCamera(const QString &cameraPort)
{
    const QString dir = QStringLiteral("cameras/d5000");
    QDir().mkpath(dir);
    if (!QFile::copy(QStringLiteral(VIRTUALCAM_MODULE), dir + QStringLiteral("/panoryx-camera.so")))
        fail(QStringLiteral("cannot install the virtual camera module"));
    writeFile(dir + QStringLiteral("/virtualcam.cfg"),
              QStringLiteral("host = 127.0.0.1\nport = %1\ntimeout_ms = 60000\nsize = 2\n")
                  .arg(cameraPort)
                  .toUtf8());
}

// ---- what the pictures show ----

// The simulator's fault rules, as its control file takes them (applied within
// about 100 ms).
void setFaults(const QString &rules)
{
    // The rules are written to a side file and renamed over ppsim/faults, so the simulator never
    // reads a half-written file; rename replaces the target in one step. An empty string clears
    // all rules. The ppsim directory is the simulator's stateDir set in main.
    writeFile(QStringLiteral("ppsim/faults.new"), rules.toUtf8());
    if (std::rename("ppsim/faults.new", "ppsim/faults") != 0)
        fail(QStringLiteral("cannot change the simulator's faults"));
}

// Only queues steps; nothing runs until script.start. The lambdas capture the window, model,
// simulator and dialogs by reference, and main keeps all of them alive until app.exec returns.
void operatorPictures(Script &s, GuideDialogs &dialogs, Tessary::MainWindow &w, panoryx &model,
                      ppsim::Simulator &sim)
{
    // The simulator's wall image, asked for at page width.
    const auto wall = [&sim](const QString &name) { savePicture(name, sim.wallImage(kPageWidth)); };
    // Most conditions require this, so a step acts only when the console has no operation in
    // progress.
    const auto idle = [&model] { return !model.busy.busy(); };

    s.then(
        "the installation is off",
        [&w] {
            // Holds when every pinged slot is down except the access point's, which is up, and
            // Power can be pressed; it then has to hold for 300 ms.
            const auto &monitor = w.monitor();
            for (int slot = 0; slot < monitor.num_ips_to_ping; ++slot)
                if (monitor.deviceButtonState[size_t(slot)] !=
                    (slot == monitor.idx_WLAN_AP ? Tessary::kDeviceUp : Tessary::kDeviceDown))
                    return false;
            return usable(&w, QStringLiteral("buttonPower"));
        },
        [&w] { picture(QStringLiteral("operator-start-off"), &w); }, 300);
    s.then("Power", [&w] { click(&w, QStringLiteral("buttonPower")); });
    s.then(
        "starting: Power orange and greyed",
        [&w] {
            return !usable(&w, QStringLiteral("buttonPower")) &&
                   control<QLabel>(&w, QStringLiteral("labelSystemStateText"))
                       ->text()
                       .startsWith(QStringLiteral("The system is starting"));
        },
        [&w] {
            // The picture is taken before devicesUp is set, so the booting window still shows the
            // devices down. Pings from then on succeed.
            picture(QStringLiteral("operator-power-booting"), &w);
            devicesUp = true;
        },
        200);
    s.then(
        "the installation runs",
        [&w, &model, idle] {
            const auto &states = w.monitor().deviceButtonState;
            // Requires every slot up, the access point's included, and powerstate 1.
            return model.powerstate == 1 && idle() &&
                   std::all_of(states.begin(), states.end(),
                               [](int32_t v) { return v == Tessary::kDeviceUp; }) &&
                   usable(&w, QStringLiteral("buttonMediaControl"));
        },
        [&w] { picture(QStringLiteral("operator-start-running"), &w); }, 300);
    s.then("Power while running: the question, answered No", [&w, &dialogs] {
        // The rule is set before the click because the click itself runs the box's modal loop, so
        // the box could appear before this action ends. The answer No keeps the installation
        // running.
        dialogs.expect(QStringLiteral("Shutdown Request"), DialogResult::No,
                       QStringLiteral("operator-power-off-question"));
        click(&w, QStringLiteral("buttonPower"));
    });
    // Waits until that box has closed, which shows that the No answer has been delivered.
    s.then(
        "Media Control",
        [&dialogs] { return dialogs.answered(QStringLiteral("Shutdown Request")); },
        [&w] { click(&w, QStringLiteral("buttonMediaControl")); });
    s.then(
        "a preset", [&w, idle] { return idle() && shown(&w, QStringLiteral("panelMediaControl")); },
        [&w] { click(&w, QStringLiteral("buttonPreset2")); });
    s.then(
        "the preset is on the wall",
        [&w, idle] {
            return idle() &&
                   lookOf(&w, QStringLiteral("buttonPreset2")) == ButtonLook::Highlighted &&
                   usable(&w, QStringLiteral("buttonPosEx"));
        },
        [&w, wall] {
            picture(QStringLiteral("operator-media-control"), &w);
            wall(QStringLiteral("operator-media-control-wall"));
            // Blank is pressed in the same action, right after both pictures.
            click(&w, QStringLiteral("buttonBlank"));
        },
        300);
    s.then(
        "Blank",
        [&w, idle] {
            return idle() && lookOf(&w, QStringLiteral("buttonBlank")) == ButtonLook::Green;
        },
        [&w, wall] {
            picture(QStringLiteral("operator-blank"), &w);
            // The second press turns Blank off, and the next step waits for the Plain look.
            click(&w, QStringLiteral("buttonBlank"));
        },
        300);
    s.then(
        "Freeze",
        [&w, idle] {
            return idle() && lookOf(&w, QStringLiteral("buttonBlank")) == ButtonLook::Plain &&
                   usable(&w, QStringLiteral("buttonFreeze"));
        },
        [&w] {
            // Freeze is pressed, pictured and released in one turn, with no wait in between, so
            // the picture shows the window just after the first press.
            click(&w, QStringLiteral("buttonFreeze"));
            picture(QStringLiteral("operator-freeze"), &w);
            click(&w, QStringLiteral("buttonFreeze"));
            // The renderer will not answer the preset's first question.
            setFaults(QStringLiteral("renderer:60:silent:1\n"));
        },
        300);
    s.then(
        "a preset while the renderer does not answer",
        [&w, idle] { return idle() && usable(&w, QStringLiteral("buttonPreset2")); },
        [&w, &dialogs] {
            // Set before the click: every box raised while the renderer stays silent is answered
            // Ok without a rule of its own.
            dialogs.answerAny(DialogResult::Ok);
            click(&w, QStringLiteral("buttonPreset2"));
        },
        300);
    s.then(
        "waiting for the renderer: the offer to stop waiting",
        [] { return shownWindow(QStringLiteral("StopWaitingOffer")) != nullptr; },
        [] {
            QWidget *offer = window(QStringLiteral("StopWaitingOffer"));
            pictureBox(QStringLiteral("operator-stop-waiting"), offer, offer->windowTitle());
            // Stopping the wait is what lets the model become idle again in the next step.
            click(offer, QStringLiteral("buttonStopWaiting"));
        },
        300);
    s.then(
        "the wait stopped",
        [idle] { return idle() && !shownWindow(QStringLiteral("StopWaitingOffer")); },
        [&dialogs] {
            // Boxes again need rules, and the renderer answers once the empty fault set has been
            // written; the 500 ms settle comes before this action.
            dialogs.answerAny(std::nullopt);
            setFaults(QString());
        },
        500);
    s.then(
        "the picture viewer",
        [&w, idle] { return idle() && usable(&w, QStringLiteral("buttonPreset9")); },
        [&w] { click(&w, QStringLiteral("buttonPreset9")); });
    s.then(
        "3D Images: the stereo folder, the wall in stereo",
        [&w, idle] { return idle() && usable(&w, QStringLiteral("buttonPictureViewer_3D")); },
        [&w] { click(&w, QStringLiteral("buttonPictureViewer_3D")); });
    s.then(
        "the next picture",
        [&w, idle, &model] {
            // Waits until the model, the 3D button and the stereo button all show the 3D mode
            // before Next is pressed.
            return idle() && model.pictureViewerIs3D != 0 &&
                   lookOf(&w, QStringLiteral("buttonPictureViewer_3D")) ==
                       ButtonLook::Highlighted &&
                   lookOf(&w, QStringLiteral("buttonStereoMode")) == ButtonLook::Highlighted &&
                   usable(&w, QStringLiteral("buttonpictureViewerNext"));
        },
        [&w] { click(&w, QStringLiteral("buttonpictureViewerNext")); });
    s.then(
        "the stereo picture on the wall", idle,
        [&w, wall] {
            picture(QStringLiteral("operator-picture-viewer"), &w);
            wall(QStringLiteral("operator-picture-viewer-wall"));
            click(&w, QStringLiteral("buttonpictureViewerClose"));
        },
        500);
}

// Queued after the operator steps, so it starts from the state they leave: the picture viewer
// closed and the installation running.
void servicePictures(Script &s, GuideDialogs &dialogs, Tessary::MainWindow &w, panoryx &model,
                     ppsim::Simulator &sim)
{
    const auto wall = [&sim](const QString &name) { savePicture(name, sim.wallImage(kPageWidth)); };
    const auto idle = [&model] { return !model.busy.busy(); };
    const QString wizardName = QStringLiteral("NewCalibrationWindow");
    const QString captureName = QStringLiteral("FotoCaptureWindow");

    // The layout editor of the selected preset.
    s.then(
        "Edit Preset", [&w, idle] { return idle() && usable(&w, QStringLiteral("buttonPosEx")); },
        [&w] { click(&w, QStringLiteral("buttonPosEx")); });
    // Fit Center is pressed 300 ms after the editor appears. The picture waits for idle and a
    // further 500 ms.
    s.then(
        "the layout editor", [] { return shownWindow(QStringLiteral("PosExtWindow")) != nullptr; },
        [] { click(window(QStringLiteral("PosExtWindow")), QStringLiteral("buttonFitCenter")); },
        300);
    s.then(
        "the view centred on the wall", idle,
        [wall] {
            QWidget *editor = window(QStringLiteral("PosExtWindow"));
            picture(QStringLiteral("service-layout-editor"), editor);
            wall(QStringLiteral("service-layout-editor-wall"));
            // Nothing stored: the wall shows the stored layout again.
            click(editor, QStringLiteral("buttonReset"));
        },
        500);
    s.then("back", idle,
           [] { click(window(QStringLiteral("PosExtWindow")), QStringLiteral("buttonBack")); });

    // Calibration management.
    s.then(
        "Calibration",
        [&w, idle] { return idle() && !shownWindow(QStringLiteral("PosExtWindow")); },
        [&w] { click(&w, QStringLiteral("buttonCalibrationMangement")); });
    s.then(
        "the calibrations",
        [&w, idle] {
            auto *list = w.findChild<QListWidget *>(QStringLiteral("listBoxAvailableCalibs"));
            // The list must have a selected row, not only entries, before the picture is taken and
            // Rename is pressed.
            return idle() && list && list->count() > 0 && list->currentRow() >= 0;
        },
        [&w] {
            picture(QStringLiteral("service-calibrations"), &w);
            click(&w, QStringLiteral("buttonrenameconfig"));
        },
        200);
    s.then(
        "Rename", [] { return shownWindow(QStringLiteral("RenameWindow")) != nullptr; },
        [] {
            QWidget *rename = window(QStringLiteral("RenameWindow"));
            picture(QStringLiteral("service-rename"), rename);
            click(rename, QStringLiteral("buttoncANCEL"));
        },
        200);

    // The quick calibration with the pixel processor's webcam.
    s.then(
        "New Calibration (VEngine)",
        [&w, idle] { return idle() && !shownWindow(QStringLiteral("RenameWindow")); },
        [&w, &dialogs] {
            // Both rules are in place before the click. Since rules are keyed by caption, the two
            // boxes may come in either order.
            dialogs.expect(QStringLiteral("Instructions"), DialogResult::Ok,
                           QStringLiteral("service-quick-instructions"));
            dialogs.expect(QStringLiteral("Notice"), DialogResult::Yes,
                           QStringLiteral("service-quick-preview-question"));
            click(&w, QStringLiteral("buttonNewQuickCalib"));
        });
    s.then(
        "the webcam preview",
        [] {
            QWidget *preview = shownWindow(QStringLiteral("WebcamPreviewWindow"));
            auto *box =
                preview ? preview->findChild<QLabel *>(QStringLiteral("pictureBox1")) : nullptr;
            // Holds once the preview label has a pixmap set. The 1000 ms settle gives the picture
            // time to update before it is taken.
            return box && !box->pixmap().isNull();
        },
        [] {
            QWidget *preview = window(QStringLiteral("WebcamPreviewWindow"));
            picture(QStringLiteral("service-webcam-preview"), preview);
            click(preview, QStringLiteral("buttonCancel"));
        },
        1000);

    // The calibration wizard, behind the PIN.
    s.then(
        "New Calibration (Tablet)",
        [&w, idle] { return idle() && !shownWindow(QStringLiteral("WebcamPreviewWindow")); },
        [&w] { click(&w, QStringLiteral("buttonNewCalibration")); });
    s.then(
        "the PIN", [] { return shownWindow(QStringLiteral("PasswordWindow")) != nullptr; },
        [] {
            QWidget *pin = window(QStringLiteral("PasswordWindow"));
            // Digit buttons are named "button" plus the digit, so '9' presses button9. Only the
            // first two digits are entered before the picture, so it shows a PIN half typed.
            for (QChar digit : kCalibPin.left(2))
                click(pin, QStringLiteral("button") + digit);
            picture(QStringLiteral("service-pin"), pin);
            for (QChar digit : kCalibPin.mid(2))
                click(pin, QStringLiteral("button") + digit);
            click(pin, QStringLiteral("buttonOK"));
        },
        200);
    s.then(
        "the camera step",
        [wizardName] { return shown(shownWindow(wizardName), QStringLiteral("panelCamera")); },
        [wizardName] {
            QWidget *wizard = window(wizardName);
            QAbstractButton *d5000 = nullptr;
            // Every button in the camera-model group is checked by its text. If more than one
            // reads D5000, the last one found is clicked.
            for (auto *b : control(wizard, QStringLiteral("groupBoxCameraModel"))
                               ->findChildren<QAbstractButton *>())
                if (b->text() == QStringLiteral("D5000"))
                    d5000 = b;
            if (!d5000)
                fail(QStringLiteral("no D5000 on the camera step"));
            click(d5000);
            click(wizard, QStringLiteral("buttonImageSizeSmall"));
            picture(QStringLiteral("service-wizard-camera"), wizard);
            click(wizard, QStringLiteral("buttonProjectors"));
        },
        200);
    s.then(
        "the projector step",
        [wizardName] { return shown(shownWindow(wizardName), QStringLiteral("panelProjectors")); },
        [wizardName] {
            // The left bar of projector 1 moved in, as while framing.
            QWidget *wizard = window(wizardName);
            // One click per pixel of kFramingPixels. The following step always holds but waits 500
            // ms, which gives the wall time to redraw the moved bar.
            for (int i = 0; i < kFramingPixels; ++i)
                click(wizard, QStringLiteral("repeatButtonOffsetLeftInc"));
        });
    s.then(
        "the green bars", [] { return true; },
        [wizardName, wall] {
            QWidget *wizard = window(wizardName);
            picture(QStringLiteral("service-wizard-projectors"), wizard);
            wall(QStringLiteral("service-wizard-projectors-wall"));
            // The same number of decrement clicks moves the bar back before going on to the
            // calibration step.
            for (int i = 0; i < kFramingPixels; ++i)
                click(wizard, QStringLiteral("repeatButtonOffsetLeftDec"));
            click(wizard, QStringLiteral("buttonCalibration"));
        },
        500);
    s.then(
        "the recording step",
        [wizardName] {
            return shown(shownWindow(wizardName), QStringLiteral("panelImageRecording"));
        },
        [wizardName, &dialogs] {
            QWidget *wizard = window(wizardName);
            picture(QStringLiteral("service-wizard-recording"), wizard);
            // The assisted run's boxes up to the computation, in their order.
            dialogs.expect(QStringLiteral("Instructuions"), DialogResult::Ok);
            dialogs.expect(QStringLiteral("Automatic Foucs Start"), DialogResult::Yes);
            dialogs.expect(QStringLiteral("Check AF Settings"), DialogResult::Ok,
                           QStringLiteral("service-capture-af-box"));
            dialogs.expect(QStringLiteral("Automatic Capture Process"), DialogResult::Yes);
            dialogs.expect(QStringLiteral("Automatic Corner Detection"), DialogResult::Yes);
            dialogs.expect(QStringLiteral("Start automatic computation?"), DialogResult::Yes);
            click(wizard, QStringLiteral("buttonImageRecordingAssistant"));
        },
        200);
    s.then(
        "the focus photo",
        [captureName] {
            // usable accepts a null window, so this simply waits until the capture window is shown
            // with its button enabled.
            return usable(shownWindow(captureName), QStringLiteral("buttonFocusYes"));
        },
        [captureName, wall] {
            QWidget *capture = window(captureName);
            picture(QStringLiteral("service-capture-focus"), capture);
            wall(QStringLiteral("service-capture-focus-wall"));
            click(capture, QStringLiteral("buttonFocusYes"));
        },
        200);
    s.then(
        "the exposure test",
        [captureName] {
            QWidget *capture = shownWindow(captureName);
            // The capture window is checked first because lookOf ends the run when the window or
            // the button is missing.
            return capture && shown(capture, QStringLiteral("pictureBoxHistogramm")) &&
                   lookOf(capture, QStringLiteral("buttonTakePhotos")) == ButtonLook::Highlighted;
        },
        [captureName] {
            picture(QStringLiteral("service-capture-exposure"), window(captureName));
        });
    s.then(
        "the photo set",
        [captureName] {
            QWidget *capture = shownWindow(captureName);
            auto *bar = capture ? capture->findChild<QProgressBar *>(
                                      QStringLiteral("progressBarImageRecording"))
                                : nullptr;
            // A third of the set taken: the wall shows a projector's lines.
            return bar && bar->isVisible() && bar->maximum() > 0 &&
                   bar->value() * 3 >= bar->maximum();
        },
        [captureName, wall] {
            picture(QStringLiteral("service-capture-set"), window(captureName));
            wall(QStringLiteral("service-capture-set-wall"));
        });
    s.then(
        "the corners",
        [wizardName] {
            QWidget *wizard = shownWindow(wizardName);
            auto *list =
                wizard ? wizard->findChild<QListWidget *>(QStringLiteral("listBoxWallCorners"))
                       : nullptr;
            // Requires the capture window closed, exactly four corners listed and Next usable.
            return !shownWindow(QStringLiteral("FotoCaptureWindow")) && list &&
                   list->count() == 4 && usable(wizard, QStringLiteral("buttonNextFinish"));
        },
        [wizardName] {
            // At full size, the top-left corner selected and scrolled into view:
            // the arrows move it.
            QWidget *wizard = window(wizardName);
            // Row 0 is the top-left corner.
            control<QListWidget>(wizard, QStringLiteral("listBoxWallCorners"))->setCurrentRow(0);
        },
        300);
    s.then(
        "a corner selected at full size",
        [wizardName] {
            QWidget *wizard = shownWindow(wizardName);
            // The button still offers the full image, so the zoomed view is the one shown. The
            // next action presses it to show the whole photo.
            return usable(wizard, QStringLiteral("buttonShowFullImageCorner")) &&
                   control<QAbstractButton>(wizard, QStringLiteral("buttonShowFullImageCorner"))
                           ->text() == QStringLiteral("Show Full Image");
        },
        [wizardName] {
            // The step scrolls the selected corner into view by itself.
            QWidget *wizard = window(wizardName);
            picture(QStringLiteral("service-wizard-corners-zoom"), wizard);
            click(wizard, QStringLiteral("buttonShowFullImageCorner"));
        },
        300);
    s.then(
        "the whole corner photo", [] { return true; },
        [wizardName, &dialogs] {
            QWidget *wizard = window(wizardName);
            picture(QStringLiteral("service-wizard-corners"), wizard);
            // The box at the end of the computation has no caption.
            dialogs.expect(QString(), DialogResult::Ok,
                           QStringLiteral("service-wizard-computed-box"));
            click(wizard, QStringLiteral("buttonNextFinish"));
        },
        300);
    s.then(
        "the computation, in its stages",
        [wizardName] {
            QWidget *wizard = shownWindow(wizardName);
            auto *bar =
                wizard ? wizard->findChild<QProgressBar *>(QStringLiteral("progressBarComputation"))
                       : nullptr;
            // Holds at 20 or more, so the picture shows the computation part of the way through.
            return bar && bar->isVisible() && bar->value() >= 20;
        },
        [wizardName] {
            picture(QStringLiteral("service-wizard-computation"), window(wizardName));
        });
    s.then(
        "the result to save",
        [wizardName, idle, &dialogs] {
            // Requires the caption-less box at the end of the computation to have been answered as
            // well.
            return idle() && dialogs.answered(QString()) &&
                   usable(shownWindow(wizardName), QStringLiteral("buttonSaveNewCalibration"));
        },
        [wizardName] {
            QWidget *wizard = window(wizardName);
            picture(QStringLiteral("service-wizard-save"), wizard);
            click(wizard, QStringLiteral("buttonSaveNewCalibration"));
        },
        200);
    s.then(
        "saved",
        [wizardName, idle] {
            QWidget *wizard = shownWindow(wizardName);
            auto *message =
                wizard ? wizard->findChild<QLineEdit *>(QStringLiteral("textBoxSystemMessage"))
                       : nullptr;
            // Success is read from the wizard's message line, together with Next being usable
            // again.
            return idle() && message &&
                   message->text().startsWith(
                       QStringLiteral("New calibration was successfully saved")) &&
                   usable(wizard, QStringLiteral("buttonNextFinish"));
        },
        [wizardName] {
            QWidget *wizard = window(wizardName);
            picture(QStringLiteral("service-wizard-saved"), wizard);
            click(wizard, QStringLiteral("buttonNextFinish"));
        },
        200);
    s.then(
        "the new default",
        [&w, wizardName, idle] {
            auto *list = w.findChild<QListWidget *>(QStringLiteral("listBoxAvailableCalibs"));
            // More than three listed calibrations, with the wizard closed.
            return idle() && !shownWindow(wizardName) && list && list->count() > 3;
        },
        [&w] { picture(QStringLiteral("service-calibrations-new-default"), &w); }, 300);
}

} // namespace

int main(int argc, char **argv)
{
    // Created first: widgets, timers and QTest clicks all need the application object.
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("panoryx-screenshots"));
    const QStringList args = app.arguments();
    // Exactly one argument, OUTDIR. Otherwise the usage is printed and the status is 2, not fail's
    // 1.
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: panoryx-screenshots OUTDIR\n");
        return 2;
    }
    // Made absolute because the working directory moves into the scratch directory below.
    outDir = QDir(args[1]).absolutePath();
    if (!QDir().mkpath(outDir))
        fail(QStringLiteral("cannot make %1").arg(outDir));
    // With SIGPIPE ignored, a write to a closed pipe or socket returns an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);

    // The directory is removed when work goes out of scope at the end of main. A fail leaves
    // through _exit, so after a failure it stays behind.
    QTemporaryDir work;
    // From here on, every relative path (the configuration, the camera module and the simulator's
    // faults) lands in the scratch directory.
    if (!work.isValid() || !QDir::setCurrent(work.path()))
        fail(QStringLiteral("no scratch working directory"));

    ppsim::Options options;
    options.stateDir = QDir(work.path()).filePath(QStringLiteral("ppsim")).toStdString();
    // Every port is set to 0. The ports actually in use are read back from the simulator's ready
    // line.
    for (auto &[service, port] : options.ports)
        port = 0;
    options.wakeOnLanPort = 0;
    ppsim::Simulator sim(options);
    std::string error;
    if (!sim.start(&error))
        fail(QStringLiteral("the simulator did not start: %1").arg(QString::fromStdString(error)));
    // The configuration and the camera both need the ports, so they are written after the
    // simulator has started.
    const auto ports = readyPorts(sim.readyLine());
    writeFile(QStringLiteral("calinput.cfg"), demoConfiguration(ports));
    installCamera(ports.at(QStringLiteral("camera")));

    crNetInit(nullptr, nullptr);
    Tessary::ChangeConfigNotice::installAsChangeProgress();
    // Installed before the model loads, so any box raised while it loads already goes through the
    // script's rules.
    GuideDialogs dialogs;
    installPingerFactory([] { return std::make_unique<GuidePinger>(); });
    int status = 0;
    {
        // The model and the window live in this block, so both are destroyed before the pinger
        // factory is removed and the simulator stops.
        panoryx model("calinput.cfg");
        if (!model.cf)
            fail(QStringLiteral("the demo installation does not load"));
        // Starts in the off state that the first picture shows.
        model.powerstate = 0;
        accessPoint = model.WLAN_AP_IP;
        Tessary::MainWindow w(&model);
        Tessary::connectConsoleWindows(model, w);
        Tessary::installStopWaitingOffer();
        w.show();
        // Called after the window is shown.
        Tessary::probeRenderer(model, &w);

        // All steps are queued before start, and "done" comes last: it quits the loop, so exec
        // returns 0.
        Script script;
        operatorPictures(script, dialogs, w, model, sim);
        servicePictures(script, dialogs, w, model, sim);
        script.then("done", [&app] { app.quit(); });
        script.start();
        status = app.exec();
        // The window is closed before the block ends and the model and window are destroyed.
        w.close();
    }
    // The fake pinger is removed, then the simulator is stopped, in that order after the console
    // is gone.
    installPingerFactory(nullptr);
    sim.stop();
    return status;
}
