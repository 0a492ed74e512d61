// The virtual DSLR as a PTP/IP camera, for PTP initiators such as libgphoto2's
// ptp2 driver: the init handshake of the command and event channels, operation
// requests with their data phases and responses, events and probes, all in
// little-endian packets "length, type, payload". The operations, properties
// and events it offers are listed in docs/simulator.md.

#include "PtpIpCamera.h"
#include "Services.h"
#include "virtualcam/CameraProtocol.h"

#include <CameraModels.h>

#include <QDateTime>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ppsim {

namespace {

// PTP/IP packet types.
enum PacketType : uint32_t {
    // The type word follows the length in every packet header; servePtpIp dispatches on the type
    // of the first packet it receives.
    kInitCommandRequest = 1,
    kInitCommandAck = 2,
    kInitEventRequest = 3,
    kInitEventAck = 4,
    kInitFail = 5,
    kOperationRequest = 6,
    kOperationResponse = 7,
    kEventPacket = 8,
    kStartData = 9,
    kData = 10,
    kCancel = 11,
    kEndData = 12,
    kProbeRequest = 13,
    kProbeResponse = 14,
};

// Operations.
enum : uint16_t {
    // The operations the command channel handles; deviceInfo lists the same set, and any other
    // code is answered OperationNotSupported.
    kGetDeviceInfo = 0x1001,
    kOpenSession = 0x1002,
    kCloseSession = 0x1003,
    kGetStorageIds = 0x1004,
    kGetStorageInfo = 0x1005,
    kGetNumObjects = 0x1006,
    kGetObjectHandles = 0x1007,
    kGetObjectInfo = 0x1008,
    kGetObject = 0x1009,
    kDeleteObject = 0x100B,
    kInitiateCapture = 0x100E,
    kGetDevicePropDesc = 0x1014,
    kGetDevicePropValue = 0x1015,
    kSetDevicePropValue = 0x1016,
    kGetPartialObject = 0x101B,
    // Nikon's extension, as Nikon DSLRs offer it: drive the autofocus, and
    // ask whether the last command has finished.
    kNikonAfDrive = 0x90C1,
    kNikonDeviceReady = 0x90C8,
};

// Responses.
enum : uint16_t {
    // Response codes, sent in the first field of an operation response.
    kRcOk = 0x2001,
    kRcGeneralError = 0x2002,
    kRcSessionNotOpen = 0x2003,
    kRcOperationNotSupported = 0x2005,
    kRcInvalidStorageId = 0x2008,
    kRcInvalidObjectHandle = 0x2009,
    kRcDevicePropNotSupported = 0x200A,
    kRcInvalidObjectFormat = 0x200B,
    kRcStoreFull = 0x200C,
    kRcInvalidDevicePropFormat = 0x201B,
    kRcInvalidDevicePropValue = 0x201C,
    kRcInvalidParameter = 0x201D,
    kRcSessionAlreadyOpen = 0x201E,
    kRcTransactionCancelled = 0x201F,
};

// Init Fail reasons.
enum : uint32_t { kFailRejected = 1, kFailBusy = 2 };

// Events.
enum : uint16_t {
    // Event codes queued for the event channel; capture() ends each capture with one of them, or
    // with ObjectAdded followed by CaptureComplete.
    kEcCancelTransaction = 0x4001,
    kEcObjectAdded = 0x4002,
    kEcStoreFull = 0x400A,
    kEcCaptureComplete = 0x400D
};

// Device properties and their data types.
enum : uint16_t {
    // The device properties that propertyOf maps onto the cameras; any other property code is
    // answered DevicePropNotSupported.
    kPropBatteryLevel = 0x5001,
    kPropImageSize = 0x5003,
    kPropFNumber = 0x5007,
    kPropFocusMode = 0x500A,
    kPropExposureTime = 0x500D,
};
enum : uint16_t {
    // PTP data types of the properties; putValue writes each numeric type at its own width and
    // kTypeString as a PTP string.
    kTypeUint8 = 0x0002,
    kTypeUint16 = 0x0004,
    kTypeUint32 = 0x0006,
    kTypeString = 0xFFFF
};

// The only object format: every photo is an EXIF JPEG, and it is listed as both the capture format
// and the image format.
constexpr uint16_t kFormatExifJpeg = 0x3801;
// Reported as DeviceInfo's vendor extension ID.
constexpr uint32_t kNikonVendor = 0x0000000A;
// FocusMode values: manual, then Nikon's AF-S, AF-C and AF-A, in the order
// of the virtual camera's focus modes 0 to 3.
constexpr uint16_t kFocusModes[] = {0x0001, 0x8010, 0x8011, 0x8012};

// Caps both a packet's payload and an initiator's data phase at 1 MiB, so a bogus length cannot
// make the service allocate more.
constexpr uint32_t kLargestRequest = 1 << 20;
// The time one whole packet may take to arrive once it has begun.
constexpr int kPacketTimeoutMs = 10000;
// Data sent to the initiator is split into packets of at most 256 KiB each.
constexpr size_t kDataChunk = 256 * 1024;
const char *const kFriendlyName = "Panoryx Virtual DSLR";
// The camera's GUID, sent in the init command ack after the connection number.
const unsigned char kGuid[16] = {0x50, 0x61, 0x6e, 0x6f, 0x72, 0x79, 0x78, 0x2d,
                                 0x56, 0x44, 0x53, 0x4c, 0x52, 0x00, 0x00, 0x01};

// ---- Little-endian datasets ----

struct Out {
    std::string bytes;
    // Every multi-byte value is written low byte first, and u64 as two u32 halves: u32(0x11223344)
    // appends 44 33 22 11.
    void u8(uint8_t v) { bytes.push_back(char(v)); }
    void u16(uint16_t v)
    {
        u8(uint8_t(v));
        u8(uint8_t(v >> 8));
    }
    void u32(uint32_t v)
    {
        u16(uint16_t(v));
        u16(uint16_t(v >> 16));
    }
    void u64(uint64_t v)
    {
        u32(uint32_t(v));
        u32(uint32_t(v >> 32));
    }
    // A PTP string: the count of UTF-16 units with the terminating zero, the
    // units; an empty string is one zero byte.
    void str(const std::string &text)
    {
        if (text.empty()) {
            u8(0);
            return;
        }
        // The text is cut to 254 UTF-16 units so that the count, which includes the terminating
        // zero, still fits in its byte: "1.0" becomes the count 4, three units and a zero, nine
        // bytes in all.
        std::u16string units = QString::fromStdString(text).left(254).toStdU16String();
        u8(uint8_t(units.size() + 1));
        for (char16_t c : units)
            u16(uint16_t(c));
        u16(0);
    }
    void array16(const std::vector<uint16_t> &values)
    {
        // A PTP array begins with a 32-bit element count, so an empty vector is four zero bytes.
        u32(uint32_t(values.size()));
        for (uint16_t v : values)
            u16(v);
    }
    void array32(const std::vector<uint32_t> &values)
    {
        u32(uint32_t(values.size()));
        for (uint32_t v : values)
            u32(v);
    }
};

struct In {
    const std::string &bytes;
    size_t at = 0;
    void need(size_t n) const
    {
        // The second test catches a position past the end, where the unsigned subtraction would
        // wrap; servePtpIp relies on need(0) to reject a payload shorter than the 16 bytes it
        // skips.
        if (bytes.size() - at < n || at > bytes.size())
            throw ProtocolError("a PTP/IP packet ends early");
    }
    uint8_t u8()
    {
        need(1);
        return uint8_t(bytes[at++]);
    }
    uint16_t u16()
    {
        uint16_t lo = u8();
        return uint16_t(lo | (uint16_t(u8()) << 8));
    }
    uint32_t u32()
    {
        uint32_t lo = u16();
        return lo | (uint32_t(u16()) << 16);
    }
    size_t left() const { return bytes.size() - at; }
    // A zero-terminated UTF-16 text (the init packets' names).
    std::string zText()
    {
        std::u16string units;
        // Stops at a zero unit or when fewer than two bytes remain, so a text with no terminator
        // runs to the end of the packet.
        while (left() >= 2) {
            char16_t c = char16_t(u16());
            if (c == 0)
                break;
            units.push_back(c);
        }
        return QString::fromStdU16String(units).toStdString();
    }
    // A PTP string (count, units).
    std::string str()
    {
        // The count includes the terminating zero. Zero units are dropped rather than ending the
        // text, and a count larger than the data throws through need().
        uint8_t count = u8();
        std::u16string units;
        for (uint8_t i = 0; i < count; ++i) {
            char16_t c = char16_t(u16());
            if (c != 0)
                units.push_back(c);
        }
        return QString::fromStdU16String(units).toStdString();
    }
};

// ---- Packets on one socket ----

struct Packet {
    uint32_t type = 0;
    std::string payload;
};

class PacketSocket {
public:
    explicit PacketSocket(Connection &connection) : c_(connection) {}

    // The next packet; the first byte has arrived or is about to.
    Packet read()
    {
        unsigned char header[8];
        readExact(header, sizeof header);
        // The length counts the 8 header bytes, so a packet with no payload has length 8. A length
        // below 8, or a payload over kLargestRequest, ends the connection before anything is
        // allocated.
        uint32_t length = uint32_t(header[0]) | uint32_t(header[1]) << 8 |
                          uint32_t(header[2]) << 16 | uint32_t(header[3]) << 24;
        Packet p;
        p.type = uint32_t(header[4]) | uint32_t(header[5]) << 8 | uint32_t(header[6]) << 16 |
                 uint32_t(header[7]) << 24;
        if (length < 8 || length - 8 > kLargestRequest)
            throw ProtocolError("a PTP/IP packet of " + std::to_string(length) + " bytes");
        p.payload.resize(length - 8);
        readExact(p.payload.data(), p.payload.size());
        return p;
    }

    void send(uint32_t type, const std::string &payload)
    {
        Out header;
        // Header and payload go out in two writes; the length includes the header's own 8 bytes.
        header.u32(uint32_t(payload.size() + 8));
        header.u32(type);
        writeAll(header.bytes.data(), header.bytes.size());
        writeAll(payload.data(), payload.size());
    }

    // Waits up to ms for a packet to begin; false when none has.
    bool readable(int ms)
    {
        pollfd p{c_.fd(), POLLIN, 0};
        // With ms 0 this is a check that does not wait; a poll error counts as nothing to read.
        return ::poll(&p, 1, ms) > 0;
    }

private:
    void readExact(void *into, size_t n)
    {
        auto *at = static_cast<char *>(into);
        // One deadline covers the whole read, however many recv calls it takes. Each poll lasts at
        // most 500 ms, so a stopping simulator is noticed within half a second.
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kPacketTimeoutMs);
        while (n > 0) {
            if (c_.stopping())
                throw ProtocolError("the simulator stops");
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                               deadline - std::chrono::steady_clock::now())
                               .count());
            pollfd p{c_.fd(), POLLIN, 0};
            int ready = left > 0 ? ::poll(&p, 1, std::min(left, 500)) : 0;
            if (ready < 0 && errno == EINTR)
                continue;
            // Past the deadline the read fails, even if bytes are still trickling in.
            if (left <= 0 || ready < 0)
                throw ProtocolError("a PTP/IP packet did not arrive whole");
            if (ready == 0)
                continue;
            ssize_t got = ::recv(c_.fd(), at, n, 0);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // A recv of 0 bytes means the initiator closed the socket in the middle of a packet.
            if (got <= 0)
                throw ProtocolError("the initiator went away in the middle of a packet");
            at += got;
            n -= size_t(got);
        }
    }

    void writeAll(const char *data, size_t n)
    {
        while (n > 0) {
            ssize_t sent = ::send(c_.fd(), data, n, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                throw ProtocolError("the initiator went away before the answer");
            data += sent;
            n -= size_t(sent);
        }
    }

    Connection &c_;
};

// ---- The camera's settings as PTP properties ----

// Exposure time in units of 0.1 ms; "1/4000" is 2, "30" is 300000.
uint32_t exposureUnits(const std::string &text)
{
    // A text starting with "1/" is a fraction of a second; any other text is read as whole
    // seconds.
    double seconds =
        text.rfind("1/", 0) == 0 ? 1.0 / std::atof(text.c_str() + 2) : std::atof(text.c_str());
    // The product is truncated, not rounded: "1/8000" gives 1.25 and so 1. The small addition
    // keeps a product that lands just below a whole number from losing a unit to floating-point
    // error.
    return uint32_t(seconds * 10000.0 + 1e-6);
}

// F-number in hundredths: "f/5.6" is 560.
uint16_t fNumberUnits(const std::string &text)
{
    // Skips the "f/" prefix and rounds, so "f/22" is 2200.
    return uint16_t(std::lround(std::atof(text.c_str() + 2) * 100.0));
}

// One property as the camera offers it; current indexes values, or texts for the string type.
struct Property {
    uint16_t type = 0;
    std::vector<uint32_t> values;   // the allowed values (numbers)
    std::vector<std::string> texts; // or texts (strings)
    size_t current = 0;
    bool readOnly = false;
    bool range = false; // 0..100 in steps of 1 (the battery)
};

// Builds each property fresh from the VirtualCamera's settings and the PTP/IP camera's size index,
// so both faces of the camera show one set of values. The settings array is indexed by the setting
// code minus one.
std::optional<Property> propertyOf(ServiceContext &context, uint16_t code)
{
    using namespace cameraprotocol;
    VirtualCamera::Settings settings = context.camera->settings();
    Property p;
    switch (code) {
    case kPropExposureTime:
        p.type = kTypeUint32;
        for (const std::string &text : VirtualCamera::list(kShutter))
            p.values.push_back(exposureUnits(text));
        p.current = settings.current[kShutter - 1];
        return p;
    case kPropFNumber:
        p.type = kTypeUint16;
        for (const std::string &text : VirtualCamera::list(kAperture))
            p.values.push_back(fNumberUnits(text));
        p.current = settings.current[kAperture - 1];
        return p;
    case kPropFocusMode:
        p.type = kTypeUint16;
        p.values.assign(std::begin(kFocusModes), std::end(kFocusModes));
        // Clamps the focus mode so that a mode above 3 still indexes one of the four kFocusModes.
        p.current = std::min<size_t>(settings.focusMode, 3);
        return p;
    case kPropImageSize:
        p.type = kTypeString;
        p.texts = context.ptpip->sizes();
        p.current = size_t(context.ptpip->sizeIndex());
        return p;
    // The battery is fixed at 100 and read-only, and it is described as a range rather than a
    // list.
    case kPropBatteryLevel:
        p.type = kTypeUint8;
        p.values = {100};
        p.readOnly = true;
        p.range = true;
        return p;
    default:
        return std::nullopt;
    }
}

void putValue(Out &out, const Property &p, size_t index)
{
    // index must fall inside values, or inside texts for strings; callers pass 0, current, or a
    // loop index below the count.
    switch (p.type) {
    case kTypeUint8:
        out.u8(uint8_t(p.values[index]));
        break;
    case kTypeUint16:
        out.u16(uint16_t(p.values[index]));
        break;
    case kTypeUint32:
        out.u32(p.values[index]);
        break;
    default:
        out.str(p.texts[index]);
    }
}

std::string propertyDesc(uint16_t code, const Property &p)
{
    Out out;
    out.u16(code);
    out.u16(p.type);
    // The get/set byte is 1 for a settable property and 0 for a read-only one.
    out.u8(p.readOnly ? 0 : 1);
    putValue(out, p, 0); // factory default: the first entry
    putValue(out, p, p.current);
    // Form 1 is a range: minimum 0, maximum 100 and step 1, each a single byte, as the battery's
    // uint8 type needs.
    if (p.range) {
        out.u8(1);
        for (uint8_t v : {0, 100, 1})
            out.u8(v);
        return out.bytes;
    }
    // Form 2 is an enumeration: a 16-bit count, then every allowed value in order, so a value's
    // position is the index the camera selects.
    out.u8(2);
    size_t count = p.type == kTypeString ? p.texts.size() : p.values.size();
    out.u16(uint16_t(count));
    for (size_t i = 0; i < count; ++i)
        putValue(out, p, i);
    return out.bytes;
}

// Sets a property from the value the initiator sent; the response code.
uint16_t setProperty(ServiceContext &context, uint16_t code, const std::string &data,
                     std::string *valueText)
{
    using namespace cameraprotocol;
    // The checks run in order: unknown property, read-only, wrong encoding, value not offered; the
    // camera changes only after all pass. valueText is filled as soon as the value is decoded, so
    // the log records even a refused value.
    std::optional<Property> p = propertyOf(context, code);
    if (!p)
        return kRcDevicePropNotSupported;
    if (p->readOnly)
        return 0x200F; // access denied
    In in{data};
    size_t index = 0;
    if (p->type == kTypeString) {
        // A PTP string: its count, then as many UTF-16 units; nothing else.
        const size_t count = data.empty() ? 0 : uint8_t(data[0]);
        if (data.empty() || data.size() != 1 + 2 * count)
            return kRcInvalidDevicePropFormat;
        std::string text = in.str();
        *valueText = text;
        auto at = std::find(p->texts.begin(), p->texts.end(), text);
        if (at == p->texts.end())
            return kRcInvalidDevicePropValue;
        index = size_t(at - p->texts.begin());
    } else {
        // A numeric value must come at the property's own width of 4, 2 or 1 bytes, with nothing
        // after it.
        size_t width = p->type == kTypeUint32 ? 4 : p->type == kTypeUint16 ? 2 : 1;
        if (data.size() != width)
            return kRcInvalidDevicePropFormat;
        uint32_t value = width == 4 ? in.u32() : width == 2 ? in.u16() : in.u8();
        *valueText = std::to_string(value);
        auto at = std::find(p->values.begin(), p->values.end(), value);
        if (at == p->values.end())
            return kRcInvalidDevicePropValue;
        index = size_t(at - p->values.begin());
    }
    // The position found in the offered list is the index the camera takes, since propertyOf
    // builds its lists from the same settings in the same order.
    switch (code) {
    case kPropExposureTime:
        context.camera->select(kShutter, uint32_t(index));
        break;
    case kPropFNumber:
        context.camera->select(kAperture, uint32_t(index));
        break;
    case kPropFocusMode:
        context.camera->setFocusMode(uint32_t(index));
        break;
    case kPropImageSize:
        context.ptpip->setSizeIndex(int(index));
        break;
    }
    return kRcOk;
}

std::string deviceInfo(ServiceContext &context)
{
    // The fields follow the PTP DeviceInfo dataset: standard version, vendor extension ID, version
    // and description, functional mode, then the operation, event, property, capture format and
    // image format arrays, then manufacturer, model, device version and serial number.
    Out out;
    out.u16(100); // PTP 1.00
    out.u32(kNikonVendor);
    out.u16(100);
    out.str("");
    out.u16(0); // functional mode: standard
    out.array16({kGetDeviceInfo, kOpenSession, kCloseSession, kGetStorageIds, kGetStorageInfo,
                 kGetNumObjects, kGetObjectHandles, kGetObjectInfo, kGetObject, kDeleteObject,
                 kInitiateCapture, kGetDevicePropDesc, kGetDevicePropValue, kSetDevicePropValue,
                 kGetPartialObject, kNikonAfDrive, kNikonDeviceReady});
    out.array16({kEcCancelTransaction, kEcObjectAdded, kEcStoreFull, kEcCaptureComplete});
    out.array16(
        {kPropBatteryLevel, kPropImageSize, kPropFNumber, kPropFocusMode, kPropExposureTime});
    out.array16({kFormatExifJpeg});
    out.array16({kFormatExifJpeg});
    out.str("Panoryx");
    out.str("Virtual DSLR " + context.ptpip->model());
    out.str("1.0");
    out.str("PX0000001");
    return out.bytes;
}

std::string storageInfo(ServiceContext &context)
{
    // A 32 GiB card on which each stored photo counts as 8 MiB used. With 3 photos, free space is
    // 32 GiB minus 24 MiB, and 13 more photos fit.
    constexpr uint64_t kCapacity = 32ull << 30;
    size_t held = context.ptpip->handles().size();
    Out out;
    out.u16(0x0004); // removable RAM (a memory card)
    out.u16(0x0002); // generic hierarchical
    out.u16(0x0000); // read and write
    out.u64(kCapacity);
    out.u64(kCapacity - held * (8ull << 20));
    out.u32(uint32_t(PtpIpCamera::kCardPhotos - held));
    out.str("Memory card");
    out.str("PANORYX");
    return out.bytes;
}

std::string objectInfo(const PtpIpCamera::Photo &photo)
{
    // The fields follow the PTP ObjectInfo dataset. The capture and modification dates are both
    // the capture time, and the keywords are empty.
    Out out;
    out.u32(PtpIpCamera::kStorageId);
    out.u16(kFormatExifJpeg);
    out.u16(0); // not protected
    out.u32(uint32_t(photo.jpeg->size()));
    out.u16(0); // no thumbnail
    out.u32(0);
    out.u32(0);
    out.u32(0);
    out.u32(uint32_t(photo.width));
    out.u32(uint32_t(photo.height));
    // The bit depth.
    out.u32(24);
    out.u32(0); // parent: the card's root
    out.u16(0);
    out.u32(0);
    out.u32(0);
    out.str(photo.name);
    out.str(photo.captured);
    out.str(photo.captured);
    out.str("");
    return out.bytes;
}

std::string eventPacket(uint16_t code, uint32_t transaction, std::vector<uint32_t> params)
{
    // An event payload: the code, the transaction it belongs to, then any parameters.
    Out out;
    out.u16(code);
    out.u32(transaction);
    for (uint32_t p : params)
        out.u32(p);
    return out.bytes;
}

void addNumberArg(Event &e, int64_t value)
{
    e.arguments.emplace_back(std::in_place_type<int64_t>, value);
}

// ---- The channels ----

struct Request {
    uint16_t code = 0;
    uint32_t transaction = 0;
    std::vector<uint32_t> params;
    std::string data; // the initiator's data phase, if it had one
    // A parameter the initiator left out reads as 0.
    uint32_t param(size_t i) const { return i < params.size() ? params[i] : 0; }
};

// The initiator cancelled its own data phase.
struct Cancelled {
    // Thrown from readData and caught in run(), which answers TransactionCancelled without
    // carrying out the operation.
    uint32_t transaction = 0;
};

// Serves one initiator's command channel. Each operation request is read whole, including any data
// phase, and checked against the fault rules. It is then carried out against the shared cameras
// and answered before the next request is read. Events go to the initiator's Link rather than to a
// socket. The session number lives here, so it ends with the connection.
class CommandChannel {
public:
    CommandChannel(ServiceContext &context, Connection &connection, PacketSocket &link,
                   std::shared_ptr<PtpIpCamera::Link> events)
        : context_(context), connection_(connection), link_(link), events_(std::move(events))
    {
    }

    void run()
    {
        // dropped() is passed to the wait as its check; when the wait reports false the loop ends,
        // and servePtpIp's Closer closes the link.
        while (connection_.waitForNextCommand([this] { return dropped(); })) {
            Packet p = link_.read();
            // A probe is answered at once and does not count as an operation.
            if (p.type == kProbeRequest) {
                link_.send(kProbeResponse, {});
                continue;
            }
            // A cancel between operations: the transaction it names has ended
            // already (each is carried out whole before the next is read).
            if (p.type == kCancel)
                continue;
            if (p.type != kOperationRequest)
                throw ProtocolError("expected an operation request, got a packet of type " +
                                    std::to_string(p.type));
            Request r;
            try {
                r = readRequest(p);
            } catch (const Cancelled &cancelled) {
                respond(kRcTransactionCancelled, cancelled.transaction);
                continue;
            }
            handle(r);
        }
    }

private:
    // A drop rule: the camera ends this initiator's connections while it
    // waits for the next operation (switched off, gone, or dropping the
    // session on its own).
    bool dropped()
    {
        // A drop is logged as an event with code -1 and the rule's text; no response is sent.
        std::optional<FaultRule> fault = context_.faults.takeDrop("ptpip");
        if (!fault)
            return false;
        Event e;
        e.service = "ptpip";
        e.code = -1;
        e.connection = connection_.id();
        e.fault = fault->source;
        context_.events.write(e);
        return true;
    }

    Request readRequest(const Packet &p)
    {
        In in{p.payload};
        // The first word says whether a data phase follows; only 2 means that the initiator sends
        // data, and that data is read before the operation is handled.
        uint32_t dataPhase = in.u32();
        Request r;
        r.code = in.u16();
        r.transaction = in.u32();
        // At most five parameters are kept, and any further bytes are ignored.
        while (in.left() >= 4 && r.params.size() < 5)
            r.params.push_back(in.u32());
        if (dataPhase == 2)
            r.data = readData(r.transaction);
        return r;
    }

    // The initiator's data phase: start, then data packets up to the end packet.
    std::string readData(uint32_t transaction)
    {
        Packet start = link_.read();
        In in{start.payload};
        // The start packet must name this transaction; the 32-bit word after it is taken as the
        // announced total.
        if (start.type != kStartData || in.u32() != transaction)
            throw ProtocolError("expected the start of a data phase");
        uint32_t total = in.u32();
        if (total > kLargestRequest)
            throw ProtocolError("a data phase of " + std::to_string(total) + " bytes");
        std::string data;
        while (true) {
            Packet part = link_.read();
            In pin{part.payload};
            // A cancel naming this transaction abandons the whole phase; a cancel naming another
            // transaction fails the type check below and ends the connection.
            if (part.type == kCancel && pin.u32() == transaction)
                throw Cancelled{transaction};
            // Rewinds to read the transaction word again, since the cancel test may already have
            // consumed it.
            pin.at = 0;
            if ((part.type != kData && part.type != kEndData) || pin.u32() != transaction)
                throw ProtocolError("expected data of transaction " + std::to_string(transaction));
            // The first 4 bytes of each data packet are the transaction; only the rest is kept.
            data += part.payload.substr(4);
            // More data than announced ends the connection; less is accepted once EndData arrives.
            if (data.size() > total)
                throw ProtocolError("more data than the data phase announced");
            if (part.type == kEndData)
                return data;
        }
    }

    void respond(uint16_t code, uint32_t transaction, std::vector<uint32_t> params = {})
    {
        Out out;
        out.u16(code);
        out.u32(transaction);
        for (size_t i = 0; i < params.size() && i < 5; ++i)
            out.u32(params[i]);
        link_.send(kOperationResponse, out.bytes);
    }

    // A data phase to the initiator; cutOff stops halfway and closes.
    void sendData(uint32_t transaction, const std::string &data, bool cutOff = false)
    {
        Out start;
        start.u32(transaction);
        // The start packet announces the full size even when cutOff will send only the first half.
        start.u64(data.size());
        link_.send(kStartData, start.bytes);
        size_t end = cutOff ? data.size() / 2 : data.size();
        size_t at = 0;
        // do/while sends at least one packet, so empty data still ends with EndData. With cutOff
        // and non-empty data, last never becomes true and no EndData goes out: a 1 MiB photo gets
        // two Data packets of 256 KiB, then the caller closes the connection.
        do {
            size_t n = std::min(kDataChunk, end - at);
            bool last = at + n == data.size();
            Out part;
            part.u32(transaction);
            part.bytes.append(data, at, n);
            link_.send(last ? kEndData : kData, part.bytes);
            at += n;
        } while (at < end);
    }

    void handle(const Request &r)
    {
        // The event is built before the fault rule is looked up, so that the rule's text can be
        // attached to it.
        Event e;
        e.service = "ptpip";
        e.code = r.code;
        e.connection = connection_.id();
        for (uint32_t p : r.params)
            addNumberArg(e, p);
        std::optional<FaultRule> fault = context_.faults.take("ptpip", r.code);
        // Set on every operation, so a stage rule affects only the capture it was taken for.
        captureStage_ = fault && fault->action == FaultAction::FailStage ? fault->stage : 0;
        if (fault) {
            e.fault = fault->source;
            // A delay postpones the operation and then carries it out normally; a stop during the
            // sleep ends the connection.
            if (fault->action == FaultAction::Delay) {
                if (!connection_.sleepMs(fault->delayMs))
                    throw ProtocolError("the simulator stops");
            } else if (fault->action != FaultAction::FailStage) {
                // The event is logged before the faulty answer.
                context_.events.write(e);
                answerByFault(r, *fault);
                return;
            }
        }
        carryOut(r, e);
    }

    void answerByFault(const Request &r, const FaultRule &fault)
    {
        switch (fault.action) {
        case FaultAction::Close:
            // A download is cut off halfway through its data.
            if (r.code == kGetObject || r.code == kGetPartialObject)
                if (auto photo = context_.ptpip->photo(r.param(0)))
                    sendData(r.transaction, r.code == kGetObject ? *photo->jpeg : partOf(*photo, r),
                             true);
            // Thrown to end the connection, carrying the rule's text.
            throw ClosedByFault{fault.source};
        case FaultAction::Answer: {
            // The first word is the response code and the rest are its parameters: words W0,W1,W2
            // give the response W0 with parameters W1 and W2. With no words the response is
            // GeneralError.
            std::vector<uint32_t> params(
                fault.words.begin() + std::min<size_t>(1, fault.words.size()), fault.words.end());
            respond(fault.words.empty() ? uint16_t(kRcGeneralError) : uint16_t(fault.words[0]),
                    r.transaction, params);
            return;
        }
        // Any other action that reaches here, silent among them, leaves the operation unanswered.
        default: // silent: never answered
            return;
        }
    }

    // GetPartialObject's piece: offset and most bytes from the request.
    static std::string partOf(const PtpIpCamera::Photo &photo, const Request &r)
    {
        // The offset is clamped to the JPEG's size and substr clamps the length: a 1000-byte JPEG
        // with offset 900 and most 500 gives 100 bytes, and offset 2000 gives none.
        size_t offset = std::min<size_t>(r.param(1), photo.jpeg->size());
        return photo.jpeg->substr(offset, r.param(2));
    }

    bool sessionNeeded(uint16_t code) const
    {
        // GetDeviceInfo and OpenSession are the only operations allowed before a session is open.
        return code != kGetDeviceInfo && code != kOpenSession;
    }

    void carryOut(const Request &r, Event &e)
    {
        PtpIpCamera &card = *context_.ptpip;
        // Both helpers write the event before any reply, so the log never trails what the
        // initiator has seen; withData always responds OK after its data.
        auto done = [&](uint16_t code, std::vector<uint32_t> params = {}) {
            context_.events.write(e);
            respond(code, r.transaction, std::move(params));
        };
        auto withData = [&](const std::string &data) {
            context_.events.write(e);
            sendData(r.transaction, data);
            respond(kRcOk, r.transaction);
        };
        if (sessionNeeded(r.code) && session_ == 0)
            return done(kRcSessionNotOpen);
        switch (r.code) {
        case kGetDeviceInfo:
            return withData(deviceInfo(context_));
        case kOpenSession:
            // A second OpenSession is refused with the open session's ID as its parameter; ID 0 is
            // refused because session_ 0 means no session.
            if (session_ != 0)
                return done(kRcSessionAlreadyOpen, {session_});
            if (r.param(0) == 0)
                return done(kRcInvalidParameter);
            session_ = r.param(0);
            return done(kRcOk);
        case kCloseSession:
            // CloseSession without an open session never gets here; the session check above
            // answers it SessionNotOpen.
            session_ = 0;
            return done(kRcOk);
        case kGetStorageIds: {
            Out out;
            out.array32({PtpIpCamera::kStorageId});
            return withData(out.bytes);
        }
        case kGetStorageInfo:
            if (r.param(0) != PtpIpCamera::kStorageId)
                return done(kRcInvalidStorageId);
            return withData(storageInfo(context_));
        case kGetNumObjects:
        case kGetObjectHandles: {
            uint32_t storage = r.param(0), format = r.param(1), parent = r.param(2);
            // 0xFFFFFFFF asks for every storage; any ID other than that and the card's is refused.
            if (storage != 0xFFFFFFFF && storage != PtpIpCamera::kStorageId)
                return done(kRcInvalidStorageId);
            std::vector<uint32_t> handles;
            // Every photo lies in the card's root: nothing below a photo.
            if ((format == 0 || format == kFormatExifJpeg) && (parent == 0 || parent == 0xFFFFFFFF))
                handles = card.handles();
            if (r.code == kGetNumObjects)
                return done(kRcOk, {uint32_t(handles.size())});
            Out out;
            out.array32(handles);
            return withData(out.bytes);
        }
        case kGetObjectInfo:
        case kGetObject:
        case kGetPartialObject: {
            std::optional<PtpIpCamera::Photo> photo = card.photo(r.param(0));
            if (!photo)
                return done(kRcInvalidObjectHandle);
            if (r.code == kGetObjectInfo)
                return withData(objectInfo(*photo));
            if (r.code == kGetObject)
                return withData(*photo->jpeg);
            std::string part = partOf(*photo, r);
            context_.events.write(e);
            sendData(r.transaction, part);
            // GetPartialObject's response carries the number of bytes actually sent.
            return respond(kRcOk, r.transaction, {uint32_t(part.size())});
        }
        case kDeleteObject:
            // Handle 0xFFFFFFFF deletes every photo and succeeds even on an empty card.
            if (r.param(0) == 0xFFFFFFFF) {
                card.removeAll();
                return done(kRcOk);
            }
            return done(card.remove(r.param(0)) ? kRcOk : kRcInvalidObjectHandle);
        case kInitiateCapture:
            return capture(r, e);
        case kGetDevicePropDesc:
        case kGetDevicePropValue: {
            // The property code is the first parameter; both operations answer with a data phase.
            std::optional<Property> p = propertyOf(context_, uint16_t(r.param(0)));
            if (!p)
                return done(kRcDevicePropNotSupported);
            if (r.code == kGetDevicePropDesc)
                return withData(propertyDesc(uint16_t(r.param(0)), *p));
            Out out;
            putValue(out, *p, p->current);
            return withData(out.bytes);
        }
        case kSetDevicePropValue: {
            std::string text;
            uint16_t result = setProperty(context_, uint16_t(r.param(0)), r.data, &text);
            // The decoded value text is logged even when the response refuses the value.
            e.arguments.emplace_back(std::in_place_type<std::string>, text);
            return done(result);
        }
        case kNikonAfDrive:
            context_.camera->focus();
            return done(kRcOk);
        case kNikonDeviceReady:
            // DeviceReady is always OK, since each operation is finished before the next is read.
            return done(kRcOk);
        default:
            return done(kRcOperationNotSupported);
        }
    }

    // The response comes at once; the photo is made after it, then the
    // event log gets its truth and the event channel ObjectAdded and
    // CaptureComplete, as a camera reports a finished exposure.
    void capture(const Request &r, Event &e)
    {
        PtpIpCamera &card = *context_.ptpip;
        uint32_t storage = r.param(0), format = r.param(1);
        // Storage 0 and format 0 are accepted as well as the card's own values. These three
        // refusals come before the OK, and they are the only failures that reach the initiator as
        // a response.
        if (storage != 0 && storage != PtpIpCamera::kStorageId) {
            context_.events.write(e);
            return respond(kRcInvalidStorageId, r.transaction);
        }
        if (format != 0 && format != kFormatExifJpeg) {
            context_.events.write(e);
            return respond(kRcInvalidObjectFormat, r.transaction);
        }
        if (card.full()) {
            context_.events.write(e);
            return respond(kRcStoreFull, r.transaction);
        }
        // From here on, the initiator already has its OK; every later outcome reaches it only as
        // an event on the event channel.
        respond(kRcOk, r.transaction);
        int width = 0, height = 0;
        card.photoSize(&width, &height);
        // A fault rule's stage 1: the photo cannot be made; stage 2: the card
        // cannot take it.
        DslrShot shot;
        // Stage 1 skips takeDslrPhoto and leaves the shot without JPEG bytes, which is then
        // handled as an encoding failure.
        if (captureStage_ != 1)
            shot = takeDslrPhoto(context_, width, height);
        // In the log, the request's parameters are replaced by the photo's width and height,
        // followed by the shot's truth when there is one.
        e.arguments.clear();
        addNumberArg(e, width);
        addNumberArg(e, height);
        if (!shot.jpeg.empty())
            addShotTruth(e, shot);
        // Either way the initiator hears that the capture has ended.
        if (shot.jpeg.empty()) {
            e.error = "the photo could not be encoded";
            context_.events.write(e);
            PtpIpCamera::queueEvent(*events_, eventPacket(kEcCancelTransaction, r.transaction, {}));
            return;
        }
        // The handle and name are taken before add(), so a photo the card refuses still uses up a
        // handle.
        auto [handle, name] = card.nextName();
        PtpIpCamera::Photo photo;
        photo.handle = handle;
        photo.name = name;
        photo.captured =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddThhmmss")).toStdString();
        photo.width = width;
        photo.height = height;
        photo.jpeg = std::make_shared<const std::string>(std::move(shot.jpeg));
        // Stage 2 refuses the photo as a full card would; add() also refuses it when the card
        // filled up after the full() check.
        if (captureStage_ == 2 || !card.add(std::move(photo))) {
            e.error = "the card could not store the photo";
            context_.events.write(e);
            PtpIpCamera::queueEvent(
                *events_, eventPacket(kEcStoreFull, r.transaction, {PtpIpCamera::kStorageId}));
            return;
        }
        context_.events.write(e);
        // ObjectAdded carries the new handle, and CaptureComplete is queued after it.
        PtpIpCamera::queueEvent(*events_, eventPacket(kEcObjectAdded, r.transaction, {handle}));
        PtpIpCamera::queueEvent(*events_, eventPacket(kEcCaptureComplete, r.transaction, {}));
    }

    ServiceContext &context_;
    Connection &connection_;
    PacketSocket &link_;
    std::shared_ptr<PtpIpCamera::Link> events_;
    // The session ID from OpenSession; 0 means no session, and most operations then answer
    // SessionNotOpen.
    uint32_t session_ = 0;
    uint32_t captureStage_ = 0; // of a stage rule on the operation being carried out
};

// Feeds an event channel from its Link's queue and answers its probes until the simulator stops,
// the initiator closes the socket, or the command channel has ended and nothing is left to send.
void serveEvents(Connection &connection, PacketSocket &link, PtpIpCamera::Link &events)
{
    // However the channel ends, its events go with it and the initiator may
    // open another.
    struct Detach {
        PtpIpCamera::Link &link;
        ~Detach() { PtpIpCamera::detachEvents(link); }
    } detach{events};
    while (!connection.stopping()) {
        std::deque<std::string> ready;
        {
            std::unique_lock<std::mutex> lock(events.mutex);
            // Waiting at most 50 ms brings the loop back regularly to check for a stop and for
            // packets from the initiator.
            events.changed.wait_for(lock, std::chrono::milliseconds(50),
                                    [&] { return !events.events.empty() || !events.commandOpen; });
            // The whole queue is taken under the lock and sent after the lock is released, so a
            // slow socket never blocks queueEvent on the command channel.
            ready.swap(events.events);
            // Events queued before the command channel closed are still sent; the channel ends
            // only once the queue is empty.
            if (ready.empty() && !events.commandOpen)
                return; // the command channel has ended: so does this one
        }
        for (const std::string &packet : ready)
            link.send(kEventPacket, packet);
        if (link.readable(0)) {
            // A peek that does not wait tells a closed socket (0 bytes) from a packet, so the
            // close ends the channel quietly instead of making read() throw.
            char byte = 0;
            if (::recv(connection.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0)
                return; // closed by the initiator
            Packet p = link.read();
            if (p.type == kProbeRequest)
                link.send(kProbeResponse, {});
            else if (p.type != kCancel)
                throw ProtocolError("unexpected packet of type " + std::to_string(p.type) +
                                    " on the event channel");
        }
    }
}

} // namespace

PtpIpCamera::PtpIpCamera(std::string model, int size, int initiators)
    : model_(std::move(model)), size_(size), initiators_(initiators)
{
    // The model's three photo sizes come from the camera table, index 0 large to 2 small. They are
    // kept as "WxH" text for the ImageSize property and as numbers for captures.
    for (int i = 0; i < 3; ++i) {
        int w = 0, h = 0;
        getCamRes(model_, i, w, h);
        sizes_.push_back(std::to_string(w) + "x" + std::to_string(h));
        dimensions_.emplace_back(w, h);
    }
}

int PtpIpCamera::sizeIndex() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return size_;
}

bool PtpIpCamera::setSizeIndex(int index)
{
    // An index outside 0 to 2 is refused and the size stays as it was.
    if (index < 0 || index > 2)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    size_ = index;
    return true;
}

void PtpIpCamera::photoSize(int *width, int *height) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    *width = dimensions_[size_t(size_)].first;
    *height = dimensions_[size_t(size_)].second;
}

std::vector<uint32_t> PtpIpCamera::handles() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint32_t> all;
    for (const auto &[handle, photo] : card_)
        all.push_back(handle);
    return all;
}

std::optional<PtpIpCamera::Photo> PtpIpCamera::photo(uint32_t handle) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = card_.find(handle);
    if (it == card_.end())
        return std::nullopt;
    return it->second;
}

bool PtpIpCamera::add(Photo photo)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The kCardPhotos limit is checked under the same lock as the insert, so concurrent captures
    // cannot overfill the card.
    if (card_.size() >= kCardPhotos)
        return false;
    card_[photo.handle] = std::move(photo);
    return true;
}

bool PtpIpCamera::remove(uint32_t handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return card_.erase(handle) > 0;
}

void PtpIpCamera::removeAll()
{
    std::lock_guard<std::mutex> lock(mutex_);
    card_.clear();
}

bool PtpIpCamera::full() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return card_.size() >= kCardPhotos;
}

std::pair<uint32_t, std::string> PtpIpCamera::nextName()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Handles start at 1 and only grow. The file name uses the last four digits, so handle 10001
    // is again named DSC_0001.JPG, while its handle stays unique.
    uint32_t handle = nextHandle_++;
    char name[32];
    std::snprintf(name, sizeof name, "DSC_%04u.JPG", handle % 10000);
    return {handle, name};
}

std::shared_ptr<PtpIpCamera::Link> PtpIpCamera::openLink(const std::string &host)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // At most initiators_ links are open at once. links_ holds weak pointers, and only closeLink
    // removes an entry.
    if (links_.size() >= size_t(initiators_))
        return nullptr;
    auto link = std::make_shared<Link>();
    link->host = host;
    // Numbers are drawn until one is nonzero and not in use, so no number names two open links.
    do
        link->number = uint32_t(numbers_());
    while (link->number == 0 || links_.count(link->number));
    links_[link->number] = link;
    return link;
}

std::shared_ptr<PtpIpCamera::Link>
PtpIpCamera::attachEvents(uint32_t number, const std::string &host, std::string *why)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = links_.find(number);
    // A number that was never issued, or whose link has gone, gets the same answer as a closed
    // command channel.
    std::shared_ptr<Link> link = it == links_.end() ? nullptr : it->second.lock();
    if (!link) {
        *why = "which is not open";
        return nullptr;
    }
    // The camera's lock is held while the link's lock is taken; no shown code takes them in the
    // other order.
    std::lock_guard<std::mutex> inner(link->mutex);
    if (!link->commandOpen) {
        *why = "which is not open";
        return nullptr;
    }
    if (link->host != host) {
        *why = "which belongs to the initiator at " + link->host;
        return nullptr;
    }
    if (link->eventAttached) {
        *why = "which has its event channel";
        return nullptr;
    }
    link->eventAttached = true;
    return link;
}

void PtpIpCamera::detachEvents(Link &link)
{
    std::lock_guard<std::mutex> lock(link.mutex);
    link.eventAttached = false;
    // Events not yet sent are discarded; queueEvent keeps collecting new ones, up to
    // kQueuedEvents.
    link.events.clear();
}

void PtpIpCamera::queueEvent(Link &link, std::string packet)
{
    std::lock_guard<std::mutex> lock(link.mutex);
    link.events.push_back(std::move(packet));
    // Once the queue exceeds 64 packets, the oldest are dropped: the 65th event pushes out the
    // first.
    while (link.events.size() > kQueuedEvents)
        link.events.pop_front();
    link.changed.notify_all();
}

void PtpIpCamera::closeLink(const std::shared_ptr<Link> &link)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Removing the number first means that no new event channel can find this link, and it
        // frees a place for another initiator.
        links_.erase(link->number);
    }
    std::lock_guard<std::mutex> lock(link->mutex);
    // serveEvents then sees commandOpen false, sends what is left and returns.
    link->commandOpen = false;
    link->changed.notify_all();
}

void servePtpIp(ServiceContext &context, Connection &connection)
{
    PacketSocket link(connection);
    if (!connection.waitForNextCommand())
        return;
    // The first packet decides what the connection is: a command channel, an event channel or a
    // lone probe.
    Packet first = link.read();
    In in{first.payload};
    if (first.type == kInitCommandRequest) {
        // Skips the 16-byte GUID; need(0) throws when the payload is shorter than that.
        in.at = 16; // the initiator's GUID
        in.need(0);
        std::string initiator = in.zText();
        // The host is the peer text up to its last ':', so "HOST:PORT" gives "HOST"; the event
        // channel must come from the same host.
        const std::string host = connection.peer().substr(0, connection.peer().rfind(':'));
        Event e;
        e.service = "ptpip";
        e.code = 0;
        e.connection = connection.id();
        e.arguments.emplace_back(std::in_place_type<std::string>, initiator);
        std::shared_ptr<PtpIpCamera::Link> events = context.ptpip->openLink(host);
        if (!events) {
            // A camera serves one initiator; the others hear that it is busy.
            e.error = "busy with another initiator";
            context.events.write(e);
            Out fail;
            fail.u32(kFailBusy);
            link.send(kInitFail, fail.bytes);
            return;
        }
        // The Closer closes the link however this branch ends: by returning, by a ProtocolError or
        // by a fault that closes the connection.
        struct Closer {
            PtpIpCamera &camera;
            std::shared_ptr<PtpIpCamera::Link> link;
            ~Closer() { camera.closeLink(link); }
        } closer{*context.ptpip, events};
        context.events.write(e);
        Out ack;
        ack.u32(events->number);
        ack.bytes.append(reinterpret_cast<const char *>(kGuid), sizeof kGuid);
        // Each byte of the friendly name becomes one UTF-16 unit; the name is ASCII.
        for (char c : std::string(kFriendlyName)) {
            ack.u16(uint16_t(c));
        }
        ack.u16(0);
        ack.u32(0x00010000); // PTP/IP 1.0
        link.send(kInitCommandAck, ack.bytes);
        // run() returns or throws only when the command channel ends, and the Closer then closes
        // the link.
        CommandChannel(context, connection, link, events).run();
    } else if (first.type == kInitEventRequest) {
        // The event request begins with the connection number that the command ack gave out.
        uint32_t number = in.u32();
        const std::string host = connection.peer().substr(0, connection.peer().rfind(':'));
        std::string why;
        std::shared_ptr<PtpIpCamera::Link> events = context.ptpip->attachEvents(number, host, &why);
        if (!events) {
            Out fail;
            fail.u32(kFailRejected);
            link.send(kInitFail, fail.bytes);
            // The initiator gets InitFail first, then the connection ends with the reason.
            throw ProtocolError("an event channel for connection " + std::to_string(number) + ", " +
                                why);
        }
        link.send(kInitEventAck, {});
        serveEvents(connection, link, *events);
    } else if (first.type == kProbeRequest) {
        // A probe on a fresh connection is answered, and the connection then ends.
        link.send(kProbeResponse, {});
    } else {
        throw ProtocolError("a PTP/IP connection that begins with a packet of type " +
                            std::to_string(first.type));
    }
}

} // namespace ppsim
