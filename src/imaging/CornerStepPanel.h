// The screen-corner step of the calibration wizard: a panel that shows the
// photo of the lit screen, finds the screen's four corners in it or lets the
// user click them, move them pixel by pixel, delete and clear them, and shows
// their coordinates and the screen's aspect ratio.
//
// The panel is hosted by the wizard through CornerStepHost; it is entered and
// left by showing and hiding it.
#pragma once

#include "WallCorners.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QGroupBox;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTimer;
class panoryx;

namespace Tessary {

class CornerStepPanel;

// What the hosting window provides to the corner step.
class CornerStepHost {
public:
    virtual ~CornerStepHost() = default;

    // The wall model.
    virtual panoryx &wallModel() = 0;
    // Switches the renderer to the calibrated view (as the step is entered),
    // without waiting for it.
    virtual void switchToCalibratedView() = 0;
    // The folder of this run's photos.
    virtual QString photoDirectory() const = 0;
    // Photos chosen by hand instead of the automatic recording.
    virtual bool manualRecordingSelected() const = 0;
    // The manual photo set in slot order (full paths, empty for an unused
    // slot) and the number of entries of the manual photo list.
    virtual QStringList manualPhotoSet() const = 0;
    virtual int manualPhotoListCount() const = 0;
    // The automatic recording completed the photo set.
    virtual bool allPhotosCaptured() const = 0;
    // Assisted mode: ask before automatic actions.
    virtual bool assistantEnabled() const = 0;

    // The wizard's message line.
    virtual void showSystemMessage(const QString &text) = 0;
    // The wizard's "Next Step" button.
    virtual void setNextStepText(const QString &text) = 0;
    virtual void setNextStepEnabled(bool enabled) = 0;
    // The automatic detection found the four corners (not the user's
    // clicks): the automatic mode goes on from here by itself.
    virtual void cornersDetected() {}
    // The photo is missing: go back to the image-recording step.
    virtual void returnToImageRecording() = 0;
    // The step is left with four corners: store them (the alignment block).
    virtual void storeWallCorners(const CornerStepPanel &panel) = 0;
};

// The photo with the corner markers drawn over it. Paints only the part of
// the photo that is exposed, so a full-size photo scrolls smoothly and a
// marker change repaints no more than the visible area.
class CornerPictureBox : public QWidget {
    Q_OBJECT
public:
    explicit CornerPictureBox(CornerStepPanel &panel, QWidget *parent = nullptr);

signals:
    void clicked(QPoint position);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    CornerStepPanel &panel_;
};

class CornerStepPanel : public QWidget {
    Q_OBJECT
public:
    explicit CornerStepPanel(CornerStepHost &host, QWidget *parent = nullptr);
    ~CornerStepPanel() override;

    // Showing the panel enters the step, hiding it leaves the step.
    void setVisible(bool visible) override;

    // ---- state of the step ----
    Snakes::ImageHandling::WallCornerSet corners;
    bool AllCornersAreDetected = false;
    bool showFullCornerImage = false;
    double scalex = 1.0;
    double scaley = 1.0;
    std::optional<QString> yellowWallPicture;

    // The photo shown (decoded once per entry), null when none.
    const QImage &photo() const { return photo_; }
    // The photo scaled to the box in the scaled view.
    const QImage &scaledPhoto() const { return scaledPhoto_; }
    const std::array<Snakes::ImageHandling::Point, 4> &wallCorners() const
    {
        return corners.wallCorners;
    }
    int numValidWallCorners() const { return corners.numValidWallCorners; }

    // ---- controls ----
    QScrollArea *panelPictureBox = nullptr;
    CornerPictureBox *pictureBoxWallCorners = nullptr;
    QListWidget *listBoxWallCorners = nullptr;
    QLineEdit *textBoxaswpectratio = nullptr;
    QProgressBar *progressBarWallCornerDetectionStatus = nullptr;
    QGroupBox *groupBoxCornerAdjustment = nullptr;
    QPushButton *buttonStartFindWallCorners = nullptr;
    QPushButton *buttonRemoveCorner = nullptr;
    QPushButton *buttonClearCorner = nullptr;
    QPushButton *buttonWallCorner_Left = nullptr;
    QPushButton *buttonWallCorner_Right = nullptr;
    QPushButton *buttonWallCorner_Up = nullptr;
    QPushButton *buttonWallCorner_Down = nullptr;
    QPushButton *buttonShowFullImageCorner = nullptr;
    QTimer *timerWallCornersAutodetect = nullptr;
    QTimer *timerRefreshWallCorners = nullptr;

    // ---- handlers (public so that the wizard and tests reach the logic) ----
    void EnterStep();
    void LeaveStep();
    void buttonStartFindWallCorners_Click();
    void pictureBoxWallCorners_Click(QPoint mouse);
    void buttonRemoveCorner_Click();
    void buttonClearCorner_Click();
    void MoveSelectedCorner(int dx, int dy);
    void buttonShowFullImageCorner_Click();
    void listBoxWallCorners_SelectedIndexChanged();
    void timerWallCornersAutodetect_Tick();
    void timerRefreshWallCorners_Tick();

    // Rebuilds the list and the aspect box from the corners.
    void RefreshCornerList();
    // Repaints the box: the photo, then the markers.
    void RedrawMarkers();
    // Scrolls the selected corner into view (full-resolution view), then redraws.
    void RefreshImageBox();

    // Where a corner is drawn on the box, and the marker's arm and pen width:
    // in the whole-photo view still big enough to be found at a glance.
    QPointF MarkerPosition(int corner) const;
    int MarkerArm() const { return showFullCornerImage ? 10 : 20; }
    int MarkerPenWidth() const { return showFullCornerImage ? 2 : 3; }

private:
    // False (and said) when a manual photo could not be brought into the folder.
    bool ChoosePhoto();
    void ShowPhoto();
    void SetEditingButtonsEnabled(bool enabled);
    void SetCornerButtonsEnabled(bool enabled); // Down, Up, Left, Right, Delete, Clear
    void SetZoomSensitiveButtonsEnabled(bool enabled);
    void AdvanceProgress();
    void ShowProgressStep(const QString &message);
    void FailDetection();
    void ApplyScaledView();
    // Four corners that give the calibration one corner per quarter of the photo.
    bool CornersUsable() const;

    friend class CornerPictureBox;

    CornerStepHost &host_;
    QImage photo_;
    QImage previewPhoto_;
    QImage scaledPhoto_;
    QString loadedPhotoKey_;
    QString photoError_; // why the photo could not be read
    bool quadrantMessageShown_ = false;
    bool entered_ = false;
    bool detecting_ = false;
};

} // namespace Tessary
