// The small dialog that renames (command 15) or copies (command 16) a stored
// calibration on the pixel processor: the old name read-only, the new name
// typed by the operator.
#pragma once

#include <Exchange.h>

#include <QDialog>
#include <QString>

#include <cstdint>

class QLineEdit;
class QPushButton;
class panoryx;

namespace Tessary {

class RenameWindow : public QDialog {
    Q_OBJECT
public:
    // cmd 15 renames, 16 copies; the model is not owned.
    RenameWindow(panoryx &model, const QString &configname, uint32_t cmd,
                 QWidget *parent = nullptr);
    ~RenameWindow() override;

    QLineEdit *textBoxoldname = nullptr;
    QLineEdit *textBoxnewname = nullptr;
    QPushButton *buttonOK = nullptr;
    QPushButton *buttoncANCEL = nullptr;

public slots:
    exchange::Task<void> buttonOK_Click();
    void buttoncANCEL_Click();

private:
    panoryx &model_;
    uint32_t cmd_;
};

} // namespace Tessary
