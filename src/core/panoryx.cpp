/*
 * Loads the chunk configuration file into the panoryx model. readConfiguration records the file
 * name and working directory, resets the fields to defaults, opens the file into cf, and then
 * reads the config, frontend, projector, detection and camera blocks in that order. Each reader
 * keeps its block handle in a member, so writeConfigFile can later write the in-memory
 * configuration back. A missing block or an invalid option only logs a warning and leaves the
 * earlier value. A projector IP count that differs from the projector count shows a dialog and
 * throws ConfigurationExit, and a malformed MAC string lets std::invalid_argument out.
 */
#include "panoryx.h"

#include "DialogService.h"
#include "Utilities.h"

#include <QDir>

#include <algorithm>

namespace {

// A numeric option counts only with exactly the expected number of values.
bool readUints(const CRChunkBlock_s *block, const char *name, uint32_t *out, unsigned count)
{
    // The library returns how many values it read, so an option with fewer values fails:
    // "prj_alignment" with one number gives false. A null block fails without calling the library.
    return block && crChunkBlockOptionAsUints(block, name, out, count) == count;
}

bool readDoubles(const CRChunkBlock_s *block, const char *name, double *out, unsigned count)
{
    return block && crChunkBlockOptionAsDoubles(block, name, out, count) == count;
}

// Gives none for a null block, a missing option or a null text. Otherwise the text is copied into
// the returned string.
std::optional<std::string> readString(const CRChunkBlock_s *block, const char *name)
{
    const char *text = nullptr;
    if (block && crChunkBlockOptionAsString(block, name, &text) && text)
        return std::string(text);
    return std::nullopt;
}

// Splits at every separator; two separators in a row give an empty entry.
std::vector<std::string> splitAt(const std::string &text, char separator)
{
    // "a  b " split at ' ' gives "a", "", "b", "": a trailing separator adds an empty entry, and
    // an empty text gives one empty entry. Callers count these entries, so stray spaces change
    // numProjectorIPs.
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t pos = text.find(separator, start);
        if (pos == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

// The fallback also covers a null block and an option that holds more or fewer than one value.
uint32_t uintOr(const CRChunkBlock_s *block, const char *name, uint32_t fallback)
{
    uint32_t value = 0;
    return readUints(block, name, &value, 1) ? value : fallback;
}

} // namespace

// cf is null when the file could not be read. The library reports success with 0.
bool panoryx::writeConfigFile()
{
    if (!cf)
        return false;
    return crChunkFileWrite(cf, configFileName.c_str()) == 0;
}

// Defaults are set before anything is read, so a missing file or block still leaves a defined
// model. After the early return, cf and every block handle stay null, and writeConfigFile refuses
// to write.
void panoryx::readConfiguration(const char *config_file)
{
    // 1. names
    configFileName = config_file ? config_file : "";
    currentDirectory = QDir::currentPath().toStdString();

    // 2. values that hold before reading
    ProjPIN = kNoPin;
    SavePresetsPIN = kNoPin;
    CalibPIN = kNoPin;
    // This PIN remains only when the frontend block is absent. A frontend block without "PIN"
    // gives 9160 instead.
    ServicePIN = "5807";
    numCustomerMacs = numCustomerIPs = numCustomerUAs = numProjectorIPs = 0;
    has_WLAN = 0;
    blankPresetSwitch = 0;
    DTIP.reset();
    DTPort = -1;
    selectedVC = -1;
    CalibMode = "none";
    has_WoL = false;
    has_ARM = 1;
    powerstate = standbyState = freezeState = 0;
    numProjs = 0;
    m = n = linewidth = 0;
    threshold = templatedetection = separation = 0;
    cutoff = 0.0;
    // Nine slots are sized here because readFrontendBlock writes them by index, up to
    // kToggleSlots.
    toggleStereo.assign(kToggleSlots, 0);
    toggleViewMode.assign(kToggleSlots, 0);
    tempToggleStereo = toggleStereo;
    tempToggleViewMode = toggleViewMode;

    // 3. the file
    crInfo("start loading config");
    cf = crChunkFileRead(configFileName.c_str());
    if (!cf) {
        crWarning("Missing the config file... Aborting");
        return;
    }

    // 4. to 9.
    readConfigBlock();
    crInfo("done config block");
    readFrontendBlock();
    crInfo("done frontend block");
    readProjectorBlocks();
    crInfo("done projector block");
    readDetectionBlock();
    crInfo("done detection block");
    readCameraBlock();
    crInfo("done camera block");
    crInfo("config loaded");
}

void panoryx::readConfigBlock()
{
    configBlock = crChunkFileFindTypeID(cf, "config", 0);
    if (!configBlock) {
        crWarning("config file: 'config' block was not found!");
        return;
    }
    // Each option is independent. A failed m, n, line_width or projectors keeps the zero from
    // readConfiguration. alignment and wall_res are not reset there, so they keep their earlier
    // contents (empty in a new model).
    uint32_t value = 0;
    if (readUints(configBlock, "projectors", &value, 1))
        numProjs = static_cast<int32_t>(value);
    else
        crWarning("config file: 'projectors' invalid!");
    if (readUints(configBlock, "m", &value, 1))
        m = value;
    else
        crWarning("config file: 'm' invalid!");
    if (readUints(configBlock, "n", &value, 1))
        n = value;
    else
        crWarning("config file: 'n' invalid!");
    if (readUints(configBlock, "line_width", &value, 1))
        linewidth = value;
    else
        crWarning("config file: 'line_width' invalid!");
    uint32_t pair[2];
    if (readUints(configBlock, "prj_alignment", pair, 2))
        alignment.assign(pair, pair + 2);
    else
        crWarning("prj_alignment invalid!");
    double res[2];
    if (readDoubles(configBlock, "wall_res", res, 2))
        wall_res.assign(res, res + 2);
    else
        crWarning("wall_res invalid!");
}

void panoryx::readFrontendBlock()
{
    frontendBlock = crChunkFileFindTypeID(cf, "frontend", 0);
    if (!frontendBlock) {
        crWarning("config file: 'frontend' block was not found!");
        return;
    }
    const CRChunkBlock_s *fb = frontendBlock;

    // Any nonzero value turns Wake-on-LAN on.
    has_WoL = uintOr(fb, "WakeOnLAN", 0) != 0;
    // A missing value gives 1, and larger values are capped at 2, so 5 becomes 2.
    has_ARM = std::min<uint32_t>(uintOr(fb, "BeamerARM", 1), 2);
    CalibMode = readString(fb, "CalibMode").value_or("none");

    uint32_t toggles[kToggleSlots];
    std::fill(std::begin(toggles), std::end(toggles), 0u);
    // Only the slots the file supplies are overwritten. If it lists three values, slots 3 to 8
    // keep the zero set in readConfiguration.
    unsigned count = crChunkBlockOptionAsUints(fb, "ToggleStereo", toggles, kToggleSlots);
    for (unsigned i = 0; i < count; ++i)
        toggleStereo[i] = static_cast<int32_t>(toggles[i]);
    std::fill(std::begin(toggles), std::end(toggles), 0u);
    count = crChunkBlockOptionAsUints(fb, "ToggleViewMode", toggles, kToggleSlots);
    for (unsigned i = 0; i < count; ++i)
        toggleViewMode[i] = static_cast<int32_t>(toggles[i]);
    // The temporary toggles start equal to the file's values.
    tempToggleStereo = toggleStereo;
    tempToggleViewMode = toggleViewMode;

    blankPresetSwitch = static_cast<int32_t>(uintOr(fb, "PresetSwitchWithBlank", 0));
    // has_WLAN follows the presence of the access point string. Without it, the address reads
    // "N/A".
    if (auto ap = readString(fb, "WLanAPIP")) {
        WLAN_AP_IP = *ap;
        has_WLAN = 1;
    } else {
        WLAN_AP_IP = "N/A";
        has_WLAN = 0;
    }
    ping_interval = static_cast<int32_t>(uintOr(fb, "PingInterval", 500));
    ping_timeout = static_cast<int32_t>(uintOr(fb, "PingTimeOut", 100));
    MaxFailCount = uintOr(fb, "MaxFailCount", 10);
    // A warning count above MaxFailCount becomes half of it: with a MaxFailCount of 10, a warning
    // of 12 gives 5 and a warning of 7 stays 7. A missing option gives 3, whatever MaxFailCount
    // is.
    uint32_t warning = 0;
    if (readUints(fb, "MaxFailCountWarning", &warning, 1))
        MaxFailCountWarning = warning <= MaxFailCount ? warning : MaxFailCount / 2;
    else
        MaxFailCountWarning = 3;
    networkTimeout = static_cast<int32_t>(uintOr(fb, "NetworkTimeOut", 10));
    crInfo("done NetworkTimeout");
    // The bounds of panoryx.log and the camera log.
    crSetLogLimits(uint64_t{uintOr(fb, "LogFileSize", kLogFileSizeKiB)} * 1024,
                   std::min<uint32_t>(uintOr(fb, "LogFiles", kLogFiles), kMaxLogFiles));
    // The repeat interval is capped at 86400 s. Above, the file count is capped at kMaxLogFiles,
    // and the KiB size is widened to 64 bits before the multiplication, so the default of 4096
    // gives 4194304 bytes without wrapping.
    crSetLogRepeatInterval(static_cast<int>(
        std::min<uint32_t>(uintOr(fb, "LogRepeatInterval", kLogRepeatSeconds), 86400)));

    if (auto ips = readString(fb, "ProjectorIPs")) {
        ProjectorIPs = splitAt(*ips, ' ');
        numProjectorIPs = static_cast<int32_t>(ProjectorIPs.size());
    } else {
        ProjectorIPs.clear();
        numProjectorIPs = 0;
    }
    // A missing "ProjectorIPs" passes only when numProjs is 0. With two projectors, "a b " splits
    // into three entries and is refused. The dialog is shown before the throw, and the exit status
    // is 0.
    if (numProjectorIPs != numProjs) {
        showDialog(QStringLiteral("Please check the config file: Number of projectors does not "
                                  "match count of IP addresses!"));
        throw ConfigurationExit(0);
    }
    crInfo("done ProjectorIPS");

    logfilename = readString(fb, "ColorLogFile").value_or("colors.log");
    CVIP = readString(fb, "CVIP").value_or("192.168.100.100");
    // The chars copies hold the same text as CVIP and CUIP.
    CVIPchars = CVIP;
    crInfo("done CVIP");
    calutil_port = static_cast<int32_t>(uintOr(fb, "CalUtilPort", 60000));
    CUIP = readString(fb, "CUIP").value_or("192.168.100.100");
    CUIPchars = CUIP;
    calview_port = static_cast<int32_t>(uintOr(fb, "CalViewPort", 60001));

    ServicePIN = readString(fb, "PIN").value_or("9160");
    // Without these options, the PINs hold kNoPin.
    CalibPIN = readString(fb, "CalibPIN").value_or(kNoPin);
    SavePresetsPIN = readString(fb, "SavePresetsPIN").value_or(kNoPin);
    crInfo("done PIN");

    // An odd length or a non-hex character makes hexStringToByteArray throw. The exception leaves
    // this method and construction.
    PPmac = hexStringToByteArray(readString(fb, "CVMAC").value_or("000000000000"));
    crInfo("done CVMAC");
    CustomerMacs.clear();
    numCustomerMacs = 0;
    // MACs are separated by spaces, and each piece becomes its own byte vector.
    if (auto macs = readString(fb, "CustomerMacs")) {
        for (const auto &piece : splitAt(*macs, ' '))
            CustomerMacs.push_back(hexStringToByteArray(piece));
        numCustomerMacs = static_cast<int32_t>(CustomerMacs.size());
    }
    crInfo("done CustomerMACs");
    CustomerIPs.clear();
    numCustomerIPs = 0;
    if (auto ips = readString(fb, "CustomerIPs")) {
        CustomerIPs = splitAt(*ips, ' ');
        numCustomerIPs = static_cast<int32_t>(CustomerIPs.size());
    }
    CustomerUAs.clear();
    numCustomerUAs = 0;
    if (auto uas = readString(fb, "CustomerUAs")) {
        // User agents are split at commas, not spaces, so an entry may itself contain spaces.
        CustomerUAs = splitAt(*uas, ',');
        numCustomerUAs = static_cast<int32_t>(CustomerUAs.size());
    }

    DTIP = readString(fb, "DTIP");
    uint32_t port = 0;
    // -1 marks a port that is absent or not exactly one number.
    DTPort = readUints(fb, "DTPort", &port, 1) ? static_cast<int32_t>(port) : -1;
    crInfo("done DTPORT");

    // Slots 0 to 7 read the keys "ViewConfigDesc0".."ViewConfigDesc7" and
    // "ViewConfig0".."ViewConfig7". A missing key leaves that slot empty.
    for (int slot = 0; slot < kPresetSlots; ++slot) {
        const std::string digit = std::to_string(slot);
        Presets[slot] = readString(fb, ("ViewConfigDesc" + digit).c_str());
        ViewConfigs[slot] = readString(fb, ("ViewConfig" + digit).c_str());
    }
    crInfo("done ViewfrontendBlocks");

    pictureViewerPath2D = readString(fb, "PictureViewerPath_2D").value_or("c:\\panoryx\\pictures\\2d\\");
    pictureViewerPath3D = readString(fb, "PictureViewerPath_3D").value_or("c:\\panoryx\\pictures\\3d\\");
    crInfo("done Path");
    uint32_t is3D = 0;
    // The flag changes only when the option is present, and any nonzero value becomes 1.
    if (readUints(fb, "PictureViewer_Is_3D", &is3D, 1))
        pictureViewerIs3D = is3D != 0 ? 1 : 0;

    // Ports and targets of the further services; settings so that a test or
    // a second installation on one machine can move them.
    serialProxyPort = static_cast<int32_t>(uintOr(fb, "SerialProxyPort", 30000));
    colorControlPort = static_cast<int32_t>(uintOr(fb, "ColorControlPort", 30001));
    webcamPort = static_cast<int32_t>(uintOr(fb, "WebcamPort", 60005));
    dtrackCommandPort = static_cast<int32_t>(uintOr(fb, "DTrackCommandPort", 50105));
    wakeOnLanTarget = readString(fb, "WakeOnLANTarget").value_or("255.255.255.255");
    wakeOnLanPort = static_cast<int32_t>(uintOr(fb, "WakeOnLANPort", 40000));
}

void panoryx::readProjectorBlocks()
{
    // A negative numProjs gives no projectors. projectorBlocks runs parallel to projectors and
    // holds null where a block is missing.
    projectors.assign(static_cast<size_t>(std::max(numProjs, 0)), projector());
    projectorBlocks.assign(projectors.size(), nullptr);
    for (size_t i = 0; i < projectors.size(); ++i) {
        // Projector blocks are numbered from 1, so projector i uses ID i+1, while the other block
        // types use ID 0.
        CRChunkBlock_s *block = crChunkFileFindTypeID(cf, "projector", static_cast<uint32_t>(i + 1));
        projectorBlocks[i] = block;
        if (!block) {
            crWarning("config file: 'projector' block was not found!");
            continue;
        }
        projector &p = projectors[i];
        // This buffer is shared by the options, and four values is the most any of them needs
        // (offset).
        uint32_t values[4];
        if (readUints(block, "resolution", values, 2))
            p.set_Resolution(values);
        else
            crWarning("resolution invalid!");
        if (readUints(block, "orientation", values, 1))
            p.set_Orientation(static_cast<int32_t>(values[0]));
        else
            crWarning("orientation invalid!");
        if (readUints(block, "offset", values, 4))
            p.set_Offset(values);
        else
            crWarning("offset invalid!");
        if (readUints(block, "polygon_points", values, 1))
            p.numPolyPoints = static_cast<int32_t>(values[0]);
        else
            crWarning("numpolygon_points invalid!");
        if (p.numPolyPoints > 0) {
            // The count comes from the file: it is checked against the
            // values the option really holds before memory is reserved.
            const uint64_t wanted = 2 * static_cast<uint64_t>(p.numPolyPoints);
            const unsigned held = crChunkBlockOptionSize(block, "polygon");
            if (held == wanted) {
                std::vector<double> points(held);
                if (readDoubles(block, "polygon", points.data(), held))
                    p.set_PolygonPoints(p.numPolyPoints, points.data());
            } else {
                crWarning("projector %zu: 'polygon_points' is %d, but 'polygon' holds %u "
                          "values; polygon ignored",
                          i + 1, p.numPolyPoints, held);
            }
        } else {
            // Reached when numPolyPoints is zero or negative.
            crWarning("Polygon invalid!");
        }
    }
}

void panoryx::readDetectionBlock()
{
    detectionBlock = crChunkFileFindTypeID(cf, "detection", 0);
    if (!detectionBlock) {
        crWarning("config file: 'detection' block was not found!");
        return;
    }
    // Each option is independent, and a failed one keeps the zero set in readConfiguration.
    uint32_t value = 0;
    if (readUints(detectionBlock, "threshold", &value, 1))
        threshold = static_cast<int32_t>(value);
    else
        crWarning("threshold invalid!");
    if (readUints(detectionBlock, "template", &value, 1))
        templatedetection = static_cast<int32_t>(value);
    else
        crWarning("templ invalid!");
    if (readUints(detectionBlock, "separation", &value, 1))
        separation = static_cast<int32_t>(value);
    else
        crWarning("separartion invalid!");
    double c = 0;
    if (readDoubles(detectionBlock, "cutoff", &c, 1))
        cutoff = c;
    else
        crWarning("cutoff invalid!");
}

void panoryx::readCameraBlock()
{
    cameraBlock = crChunkFileFindTypeID(cf, "camera", 0);
    if (!cameraBlock) {
        crWarning("config file: 'camera' block was not found!");
        return;
    }
    const CRChunkBlock_s *cb = cameraBlock;
    // The model, capture mode and quality mode fall back to "none", 0 and 0.
    CamModel = readString(cb, "model").value_or("none");
    CamCaptureMode = static_cast<int32_t>(uintOr(cb, "capturemode", 0));
    CamQualityMode = static_cast<int32_t>(uintOr(cb, "qualitymode", 0));
    uint32_t pair[2];
    if (readUints(cb, "resolution", pair, 2))
        CamResolution.assign(pair, pair + 2);
    else
        crWarning("resolution invalid!");
    if (readUints(cb, "margin", pair, 2))
        CamMargin.assign(pair, pair + 2);
    else
        crWarning("margin invalid!");
    // The five slots fit distortion, which must hold exactly five values. focal_length and center
    // use two.
    double values[5];
    if (readDoubles(cb, "focal_length", values, 2))
        CamFocalLength.assign(values, values + 2);
    else
        crWarning("focal_length invalid!");
    if (readDoubles(cb, "center", values, 2))
        CamCenter.assign(values, values + 2);
    else
        crWarning("center invalid!");
    if (readDoubles(cb, "distortion", values, 5))
        CamDistortion.assign(values, values + 5);
    else
        crWarning("distortion invalid!");
}
