/*
 * Builds a fixed-size dialog with the old calibration name (read-only), a field for the new name,
 * and OK and Cancel buttons. OK sends one command with both names to the pixel processor through
 * the model's device, then closes the dialog as accepted. Cancel closes it as rejected without
 * sending anything.
 */
#include "RenameWindow.h"

#include "ConsoleFrame.h"

#include <ServiceCommands.h>
#include <Utilities.h>
#include <panoryx.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace Tessary {

namespace {

// The text as the renderer gets it; an empty box gives an empty string.
std::string wireText(const QString &text)
{
    // If the conversion yields no value, for any reason, an empty string is sent in place of the
    // text.
    return SystemStringToCharString(text).value_or(std::string());
}

} // namespace

RenameWindow::RenameWindow(panoryx &model, const QString &configname, uint32_t cmd, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      model_(model), cmd_(cmd)
{
    // Only CopyCalibration gives the copy title and button text. Any other cmd value gets the
    // rename texts.
    const bool copy = cmd == CalviewCommand::CopyCalibration;
    setObjectName(QStringLiteral("RenameWindow"));
    setWindowTitle(copy ? QStringLiteral("Copy Calibration")
                        : QStringLiteral("Rename Calibration"));
    setModal(true);

    auto *labelOld = new QLabel(QStringLiteral("Old Name"), this);
    labelOld->setObjectName(QStringLiteral("labeloldname"));
    textBoxoldname = new QLineEdit(configname, this);
    textBoxoldname->setObjectName(QStringLiteral("textBoxoldname"));
    textBoxoldname->setReadOnly(true);
    auto *labelNew = new QLabel(QStringLiteral("New Name"), this);
    labelNew->setObjectName(QStringLiteral("labelnewname"));
    textBoxnewname = new QLineEdit(this);
    textBoxnewname->setObjectName(QStringLiteral("textBoxnewname"));
    textBoxnewname->setMinimumWidth(320);
    labelOld->setBuddy(textBoxoldname);
    labelNew->setBuddy(textBoxnewname);

    buttonOK = new QPushButton(copy ? QStringLiteral("Copy") : QStringLiteral("Rename"), this);
    buttonOK->setObjectName(QStringLiteral("buttonOK"));
    buttoncANCEL = new QPushButton(QStringLiteral("Cancel"), this);
    buttoncANCEL->setObjectName(QStringLiteral("buttoncANCEL"));
    // With no button as auto-default, pressing Enter in a line edit clicks neither OK nor Cancel.
    for (QPushButton *button : {buttonOK, buttoncANCEL}) {
        button->setAutoDefault(false);
    }
    // Input to the dialog waits while its command is on the way.
    model_.busy.guard(this);
    connectSteps(buttonOK, model_.busy, this, [this] { return buttonOK_Click(); });
    connect(buttoncANCEL, &QPushButton::clicked, this, &RenameWindow::buttoncANCEL_Click);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(buttonOK);
    actions->addWidget(buttoncANCEL);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(labelOld);
    layout->addWidget(textBoxoldname);
    layout->addWidget(labelNew);
    layout->addWidget(textBoxnewname);
    layout->addSpacing(8);
    layout->addLayout(actions);
    // The dialog keeps the layout's size hint, so the operator cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    applyConsoleLook(this);
    textBoxnewname->setFocus();
}

RenameWindow::~RenameWindow() = default;

exchange::Task<void> RenameWindow::buttonOK_Click()
{
    // The command and both names are copied into the lambda now, so the device step reads no
    // widget while it runs.
    panoryx *m = &model_;
    const uint32_t command = cmd_;
    // Sent as typed, an empty new name too: the pixel processor decides.
    const std::string oldName = wireText(textBoxoldname->text());
    const std::string newName = wireText(textBoxnewname->text());
    auto rename = [m, command, oldName, newName] {
        // The order matters: calibrated view mode first, then within one CALVIEW exchange the
        // command word, then the old name, then the new name.
        SwitchToCalibratedViewMode(*m);
        const ServiceExchange exchange(*m, CALVIEW);
        m->send_U4(CALVIEW, command);
        m->send_str(CALVIEW, oldName.c_str());
        m->send_str(CALVIEW, newName.c_str());
    };
    co_await exchange::onDevice(model_.device, rendererName(model_), rename);
    // The dialog closes only after the device step has returned.
    accept();
}

void RenameWindow::buttoncANCEL_Click()
{
    reject();
}

} // namespace Tessary
