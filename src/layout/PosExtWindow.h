// The layout editor window "Input Sizing and Positioning": the operator
// sizes and positions the input pictures of the loaded view configuration on
// the wall, gives a single-segment view a border, sets the preset's viewing
// mode, and stores the result behind the PIN.
//
// The window wires its controls to LayoutEditor and shows its state after
// every refresh; the editor does the work.
#pragma once

#include "LayoutEditor.h"

#include <Utilities.h>

#include <QDialog>
#include <QString>

#include <functional>

class QColorDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class panoryx;

namespace Tessary {

// Asks for the PIN in a dialog over parent; true when it was entered.
using PinPrompt = std::function<bool(const QString &pin, QWidget *parent)>;

class PosExtWindow : public QDialog {
    Q_OBJECT
public:
    // Starts fetching the loaded view configuration, its controls disabled
    // until it has arrived; when there is nothing to edit (editor().opened()
    // is false once editor().loaded()) the window is not to be shown, and a
    // shown one closes.
    PosExtWindow(panoryx &model, PinPrompt askPin, QWidget *parent = nullptr);
    ~PosExtWindow() override;

    LayoutEditor &editor() { return editor_; }
    // False when the fetch could not start (another exchange ran).
    bool fetching() const { return fetching_; }

    // ---- controls (objectName = member name) ----
    QLabel *labelSmartPanoryx = nullptr;
    QLabel *labelManager = nullptr;
    QPushButton *buttonSelectPrimaryView = nullptr;
    QPushButton *buttonSelectSecondaryView = nullptr;
    QGroupBox *groupBoxDescription = nullptr;
    QLineEdit *textBoxDescription = nullptr;
    QGroupBox *groupBoxViewingMode = nullptr;
    QPushButton *buttonStereoMode = nullptr;
    QPushButton *buttonDynamicMode = nullptr;
    QPushButton *buttonFlipEyes = nullptr;
    QGroupBox *groupBoxBorder = nullptr;
    QGroupBox *groupBoxBorderWidth = nullptr;
    QPushButton *buttonShowBorder = nullptr;
    QPushButton *buttonBorderMinus = nullptr;
    QPushButton *buttonBorderPlus = nullptr;
    QGroupBox *groupBoxBorderAlpha = nullptr;
    QPushButton *buttonBorderAlphaMinus = nullptr;
    QPushButton *buttonBorderAlphaSemi = nullptr;
    QPushButton *buttonBorderAlphaPlus = nullptr;
    QPushButton *buttonBorderColor = nullptr;
    QColorDialog *colorDialogPrimary = nullptr;
    QGroupBox *groupBoxViewingArea = nullptr;
    QPushButton *buttonFullscreen = nullptr;
    QPushButton *buttonFitLeft = nullptr;
    QPushButton *buttonFitCenter = nullptr;
    QPushButton *buttonFitRight = nullptr;
    QGroupBox *groupBoxAspectRatio = nullptr;
    QPushButton *buttonARLock = nullptr;
    QPushButton *buttonAR43 = nullptr;
    QPushButton *buttonAR169 = nullptr;
    QPushButton *buttonAR1610 = nullptr;
    QPushButton *buttonARCine = nullptr;
    QPushButton *buttonExtLeft = nullptr;
    QPushButton *buttonExtRight = nullptr;
    QPushButton *buttonExtUp = nullptr;
    QPushButton *buttonExtDown = nullptr;
    QPushButton *buttonPosUpLeft = nullptr;
    QPushButton *buttonPosUp = nullptr;
    QPushButton *buttonPosUpRight = nullptr;
    QPushButton *buttonPosLeft = nullptr;
    QPushButton *buttonPosRight = nullptr;
    QPushButton *buttonPosDownLeft = nullptr;
    QPushButton *buttonPosDown = nullptr;
    QPushButton *buttonPosDownRight = nullptr;
    QPushButton *buttonTurbo = nullptr;
    QPushButton *buttonReset = nullptr;
    QPushButton *buttonSave = nullptr;
    QPushButton *buttonBack = nullptr;

public slots:
    void buttonSave_Click();
    void buttonReset_Click();
    void buttonBack_Click();
    void buttonBorderColor_Click();
    // The window refresh: the editor's state in the looks of the controls.
    void UpdatePosExtGUI();

protected:
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void buildControls();
    QList<QWidget *> controls() const;
    // The end of the fetch.
    void loaded();
    QPushButton *button(const QString &name, const QString &text, QWidget *parent);
    QPushButton *arrowButton(const QString &name, const char *glyph, const QString &accessibleName,
                             QWidget *parent);

    PinPrompt askPin_;
    LayoutEditor editor_;
    WindowPin pin_;
    bool fetching_ = false;
};

// Opens the editor for the selected preset modally over parent and disposes
// of it when it closes; nothing is shown, or the window closes again, when
// there is nothing to edit.
void runLayoutEditor(panoryx &model, QWidget *parent, PinPrompt askPin);

} // namespace Tessary
