#include "RenameWindow.h"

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
    return SystemStringToCharString(text).value_or(std::string());
}

} // namespace

RenameWindow::RenameWindow(panoryx &model, const QString &configname, uint32_t cmd, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      model_(model), cmd_(cmd)
{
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
    for (QPushButton *button : {buttonOK, buttoncANCEL}) {
        button->setAutoDefault(false);
    }
    connect(buttonOK, &QPushButton::clicked, this, &RenameWindow::buttonOK_Click);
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
    layout->setSizeConstraint(QLayout::SetFixedSize);
    applyConsoleLook(this);
    textBoxnewname->setFocus();
}

RenameWindow::~RenameWindow() = default;

void RenameWindow::buttonOK_Click()
{
    SwitchToCalibratedViewMode(model_);
    const ServiceExchange exchange(model_, CALVIEW);
    model_.send_U4(CALVIEW, cmd_);
    // Sent as typed, an empty new name too: the pixel processor decides.
    model_.send_str(CALVIEW, wireText(textBoxoldname->text()).c_str());
    model_.send_str(CALVIEW, wireText(textBoxnewname->text()).c_str());
    accept();
}

void RenameWindow::buttoncANCEL_Click()
{
    reject();
}

} // namespace Tessary
