// The picture viewer: still pictures (2D or side-by-side 3D) from the picture
// folders of the pixel processor on the whole wall, with navigation, a
// slideshow, zoom, crop and shift. The renderer loads and draws the pictures;
// this screen switches it into its picture mode and sends the steps.
//
// While the viewer is open the preset slot in use is 8: the viewing controls
// of the media-control screen (Stereo Mode, Dynamic Mode, 3D Flip Eyes) act on
// the ninth entries of the model's toggle lists.
#pragma once

#include "ConsoleFrame.h"

#include <QObject>

#include <array>
#include <cstdint>
#include <string>

class QGroupBox;
class QLabel;
class QPushButton;
class panoryx;

namespace Tessary {

class MediaControlScreen;

// One picture placement (renderer command 80): the mask word, then A, B, C
// and D as the renderer reads them.
struct PicturePlacement {
    uint32_t mask = 0;
    std::array<float, 2> a{-1.0f, -1.0f};
    float b = 0.0f;
    std::array<float, 2> c{1.0f, 1.0f};
    std::array<float, 2> d{0.0f, 0.0f};
};

// The placements of the viewer's buttons. The constants are single
// precision; the shift is computed in double and sent as floats.
PicturePlacement cropPlacement(bool cropOn);
PicturePlacement resetPlacement();
PicturePlacement zoomPlacement(bool zoomIn);
PicturePlacement shiftPlacement(int32_t turbo, float dx, float dy);

void sendPicturePlacement(panoryx &model, const PicturePlacement &placement);
// Command 55: the renderer shows the pictures of path.
void switchPictureFolder(panoryx &model, const std::string &path);

inline constexpr int32_t kMinSlideTime = 1;
inline constexpr int32_t kMaxSlideTime = 120;

class PictureViewerScreen : public QObject {
    Q_OBJECT
public:
    // Fills frame.panelPictureViewer; uses the viewing controls of the
    // media-control screen and the frame's slideshow timer.
    PictureViewerScreen(panoryx &model, const ConsoleFrame &frame, MediaControlScreen &mediaControl,
                        QObject *parent = nullptr);
    ~PictureViewerScreen() override;

    bool isOpen() const;

    // ---- controls (objectName = member name) ----
    QLabel *labelPictureViewer = nullptr;
    QGroupBox *groupBoxpictureViewerNavigation = nullptr;
    QPushButton *buttonpictureViewerFirst = nullptr;
    QPushButton *buttonpictureViewerPrev = nullptr;
    QPushButton *buttonpictureViewerNext = nullptr;
    QPushButton *buttonpictureViewerLast = nullptr;
    QGroupBox *groupBoxpictureViewerOptions = nullptr;
    QPushButton *buttonPictureViewer_2D = nullptr;
    QPushButton *buttonPictureViewer_3D = nullptr;
    QGroupBox *groupBoxZoom = nullptr;
    QPushButton *buttonZoomPlus = nullptr;
    QPushButton *buttonZoomMinus = nullptr;
    QPushButton *buttonpictureViewerCrop = nullptr;
    QPushButton *buttonpictureViewerReset = nullptr;
    QGroupBox *groupBoxPosition = nullptr;
    QPushButton *buttonPosUpLeft = nullptr;
    QPushButton *buttonPosUp = nullptr;
    QPushButton *buttonPosUpRight = nullptr;
    QPushButton *buttonPosLeft = nullptr;
    QPushButton *buttonPosRight = nullptr;
    QPushButton *buttonPosDownLeft = nullptr;
    QPushButton *buttonPosDown = nullptr;
    QPushButton *buttonPosDownRight = nullptr;
    QPushButton *buttonTurbo = nullptr;
    QGroupBox *groupBoxSlideShow = nullptr;
    QPushButton *buttonSlideShowText = nullptr;
    QPushButton *repeatButtonslidetimeminus = nullptr;
    QPushButton *repeatButtonslidetimeplus = nullptr;
    QPushButton *buttonpictureViewerSlideshow = nullptr;

    // ---- state, with the start values ----
    bool Slideshowrunning = false;
    int32_t slidetime = 10; // seconds, kMinSlideTime..kMaxSlideTime
    bool isCrop = false;
    int32_t turbo = 1; // 1 or 10
    int32_t selectedVCbackup = 0;

public slots:
    // The "Picture Viewer" preset (after the preset click's first two steps).
    exchange::Task<void> enter();
    exchange::Task<void> buttonpictureViewerClose_Click();
    exchange::Task<void> buttonPictureViewer_2D_3D_Click();
    exchange::Task<void> buttonpictureViewerFirst_Click();
    exchange::Task<void> buttonpictureViewerPrev_Click();
    exchange::Task<void> buttonpictureViewerNext_Click();
    exchange::Task<void> buttonpictureViewerLast_Click();
    void stopSlideshow();
    exchange::Task<void> buttonpictureViewerSlideshow_Click();
    void timerpictureViewerDiashow_Tick();
    exchange::Task<void> repeatButtonslidetimeminus_Click();
    exchange::Task<void> repeatButtonslidetimeplus_Click();
    exchange::Task<void> buttonpictureViewerCrop_Click();
    exchange::Task<void> buttonpictureViewerReset_Click();
    exchange::Task<void> buttonZoomPlus_Click();
    exchange::Task<void> buttonZoomMinus_Click();
    exchange::Task<void> update_pos(float dx, float dy);
    exchange::Task<void> buttonTurbo_Click();

private:
    void buildControls();
    void showFolderChoice();
    void setSlideTime(int32_t seconds);
    // One renderer command without arguments, and one picture placement.
    exchange::Task<void> sendRenderer(uint32_t command);
    exchange::Task<void> sendPlacement(PicturePlacement placement);
    void focusMediaControl();

    panoryx &model_;
    ConsoleFrame frame_;
    MediaControlScreen &media_;
};

} // namespace Tessary
