/*
 * Registers with the exchange layer a callback that builds a small stay-on-top tool window for a
 * device step that has waited too long. The window names the device and carries one button that
 * asks that device thread to stop waiting. It deletes itself when closed, and it closes when the
 * step object is destroyed, so its lifetime follows the step.
 */
#include "StopWaitingOffer.h"

#include <Exchange.h>
#include <Utilities.h>

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace Tessary {

void installStopWaitingOffer()
{
    exchange::installWaitOffer([](DeviceThread &device, const QString &what, QObject *step) {
        auto *offer = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint |
                                               Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        offer->setObjectName(QStringLiteral("StopWaitingOffer"));
        offer->setAttribute(Qt::WA_DeleteOnClose);
        offer->setWindowTitle(QStringLiteral("Please Wait"));
        auto *label = new QLabel(QStringLiteral("Waiting for %1 ...").arg(what), offer);
        label->setObjectName(QStringLiteral("labelWaitingFor"));
        auto *button = new QPushButton(QStringLiteral("Stop Waiting"), offer);
        button->setObjectName(QStringLiteral("buttonStopWaiting"));
        button->setMinimumHeight(kTouchTargetPx);
        auto *layout = new QVBoxLayout(offer);
        layout->addWidget(label);
        layout->addWidget(button);
        applyConsoleLook(offer);
        // Disabling the button first keeps a second click from sending another stop. The device is
        // captured by reference, so the offer relies on it staying alive while the window is
        // shown.
        QObject::connect(button, &QPushButton::clicked, offer, [&device, button] {
            button->setEnabled(false);
            device.stopWaiting();
        });
        // The step's end (an answer, a failure, or the stop) takes the offer away.
        QObject::connect(step, &QObject::destroyed, offer, &QWidget::close);
        offer->show();
    });
}

} // namespace Tessary
