// Serial proxy, colour control, tracking controller and webcam server of the
// simulator.

#include "SimClient.h"

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;
using simtest::SimClient;
using testsupport::SimEvent;

namespace {

class ByteServices : public simtest::SimTest {
protected:
    // One serial-proxy exchange as the console makes it; the reply byte or -1.
    int serial(uint8_t command)
    {
        // Each call opens its own connection: one command byte out, one reply byte in, then byte
        // 0xFE, after which the simulator must close the connection.
        SimClient client(sim.port("serial"));
        EXPECT_TRUE(client.connected());
        client.raw(std::string(1, char(command)));
        std::string reply = client.readBytes(1);
        client.raw("\xFE");
        EXPECT_TRUE(client.closedByPeer());
        // -1 marks a missing reply and can never equal a byte value 0..255.
        return reply.size() == 1 ? static_cast<unsigned char>(reply[0]) : -1;
    }

    // An option of the persisted state (state.cfg).
    uint32_t stateValue(const char *name)
    {
        CRChunkFile_s *file = crChunkFileRead((sim.stateDir() / "state.cfg").string().c_str());
        // 99 stays as the result when state.cfg cannot be read.
        uint32_t value = 99;
        if (file) {
            crChunkBlockOptionAsUints(crChunkFileFindTypeID(file, "ppsim", 0), name, &value, 1);
            crChunkFileFree(file);
        }
        return value;
    }
};

TEST_F(ByteServices, SerialProxyAnswersEveryCommandOfTheConsole)
{
    // The event log must record the commands in this same send order.
    const uint8_t commands[] = {0, 4, 18, 160, 170, 171, 2, 1, 14, 12, 13, 200, 201, 202, 203};
    for (uint8_t command : commands)
        EXPECT_EQ(serial(command), 0) << int(command);
    std::vector<SimEvent> events = sim.waitForEvents("serial", std::size(commands));
    ASSERT_EQ(events.size(), std::size(commands));
    for (size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(events[i].code, commands[i]);
}

TEST_F(ByteServices, SerialProxyKeepsPowerAndBlank)
{
    // Each value is read from state.cfg right after its command's connection closes, so the
    // simulator must have saved the change by then.
    EXPECT_EQ(stateValue("power"), 1u);
    serial(2);
    EXPECT_EQ(stateValue("power"), 0u);
    serial(0);
    EXPECT_EQ(stateValue("power"), 1u);
    serial(12);
    EXPECT_EQ(stateValue("blank"), 1u);
    serial(13);
    EXPECT_EQ(stateValue("blank"), 0u);
    serial(203);
    EXPECT_EQ(stateValue("projector_mode"), 203u);
}

TEST_F(ByteServices, ColourControlAnswersLinesEndedByCarriageReturn)
{
    SimClient client(sim.port("color"));
    // The first reply byte is the number of lines that follow: two "Px READY\r" lines of 9 bytes
    // each are the 18 bytes read next.
    client.raw("\x0A");
    std::string count = client.readBytes(1);
    ASSERT_EQ(count.size(), 1u);
    ASSERT_EQ(count[0], 2); // one line per projector of the demo wall
    std::string lines = client.readBytes(18);
    EXPECT_EQ(lines, "P1 READY\rP2 READY\r");
    client.raw("\xFE");
    EXPECT_TRUE(client.closedByPeer());

    SimClient off(sim.port("color"));
    off.raw("\x0D");
    EXPECT_EQ(off.readBytes(1), std::string(1, '\x02'));
    // Each OFF line is 7 bytes, 14 for both projectors, and the power saved in state.cfg drops to
    // 0.
    EXPECT_EQ(off.readBytes(14), "P1 OFF\rP2 OFF\r");
    off.raw("\xFE");
    EXPECT_TRUE(off.closedByPeer());
    EXPECT_EQ(stateValue("power"), 0u);
}

TEST_F(ByteServices, TrackingControllerShutsDown)
{
    SimClient client(sim.port("tracking"));
    // Lengths include the terminating NUL: the 25-character request goes out as 26 bytes, the
    // 24-character shutdown as 25, and the 10-character reply is read as 11.
    client.raw(std::string("dtrack2 get status active", 26));
    // Only the first 11 of the 14 bytes read are compared.
    EXPECT_EQ(client.readBytes(14).substr(0, 11), "dtrack2 err");
    client.raw(std::string("dtrack 2 system shutdown", 25));
    EXPECT_EQ(client.readBytes(11), std::string("dtrack2 ok", 11));
    EXPECT_EQ(stateValue("tracking"), 0u);
    std::vector<SimEvent> events = sim.waitForEvents("tracking", 2);
    EXPECT_EQ(events[1].text(0), "dtrack 2 system shutdown");
}

// Width and height from the JPEG's start-of-frame segment.
bool jpegSize(const std::string &jpeg, int *width, int *height)
{
    // The data must start with 0xFF 0xD8. Each segment is then 0xFF, a marker byte and a
    // big-endian length that counts its own two bytes, so the next segment starts at i + 2 +
    // length (length 16 moves to i + 18).
    if (jpeg.size() < 4 || uint8_t(jpeg[0]) != 0xFF || uint8_t(jpeg[1]) != 0xD8)
        return false;
    size_t i = 2;
    // i + 9 < size keeps every index up to i + 8 read below inside the data.
    while (i + 9 < jpeg.size()) {
        // A byte other than 0xFF where a marker should be ends the search as a failure.
        if (uint8_t(jpeg[i]) != 0xFF)
            return false;
        uint8_t marker = uint8_t(jpeg[i + 1]);
        size_t length = (uint8_t(jpeg[i + 2]) << 8) | uint8_t(jpeg[i + 3]);
        // Markers 0xC0..0xC2 are start-of-frame segments: after the length and one precision byte
        // come the height at i+5 and the width at i+7, both big-endian.
        if (marker >= 0xC0 && marker <= 0xC2) {
            *height = (uint8_t(jpeg[i + 5]) << 8) | uint8_t(jpeg[i + 6]);
            *width = (uint8_t(jpeg[i + 7]) << 8) | uint8_t(jpeg[i + 8]);
            return true;
        }
        i += 2 + length;
    }
    return false;
}

TEST_F(ByteServices, WebcamServerSendsJpegFramesOf640By480)
{
    testsupport::ScratchDir frames;
    SimClient client(sim.port("webcam"));
    for (int i = 0; i < 2; ++i) {
        // Each frame is requested with a 0 and acknowledged with 0 before the file arrives;
        // crReceiveFile hands back an allocated path that crFree releases.
        client.u4(0);
        ASSERT_EQ(client.readU4(), 0u);
        char *path = nullptr;
        ASSERT_EQ(crReceiveFile(client.op(), frames.str().c_str(), &path), 0);
        ASSERT_NE(path, nullptr);
        std::string jpeg = testsupport::readFile(path);
        crFree(path);
        int width = 0, height = 0;
        ASSERT_TRUE(jpegSize(jpeg, &width, &height));
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 480);
    }
    EXPECT_EQ(sim.waitForEvents("webcam", 2).size(), 2u);
}

} // namespace

namespace {

class WakeOnLan : public simtest::SimTest {
protected:
    testsupport::SimProcess::Config config() override
    {
        testsupport::SimProcess::Config c;
        // Port 0 goes on the command line; the test then requires sim.port to report a nonzero
        // port.
        c.extraArgs = {"--wakeonlan-port", "0"};
        return c;
    }

    void sendPacket(const std::string &packet)
    {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(sim.port("wakeonlan"));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The datagram goes to the loopback address, and the full packet length must be reported
        // as sent.
        EXPECT_EQ(::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&to),
                           sizeof to),
                  static_cast<ssize_t>(packet.size()));
        ::close(fd);
    }
};

TEST_F(WakeOnLan, MagicPacketPowersTheProjectorsOn)
{
    ASSERT_NE(sim.port("wakeonlan"), 0);
    {
        // Byte 2 on the serial proxy sets the saved power to 0 first, so the packet has to switch
        // it back to 1.
        SimClient serial(sim.port("serial"));
        serial.raw("\x02");
        ASSERT_EQ(serial.readBytes(1).size(), 1u);
        serial.raw("\xFE");
    }
    const std::string mac("\x00\x1B\x21\x0A\x0B\x0C", 6);
    // Six 0xFF bytes and sixteen copies of the six-byte address make 102 bytes. The 60-byte prefix
    // must be logged with an error and the full packet without one.
    std::string packet(6, '\xFF');
    for (int i = 0; i < 16; ++i)
        packet += mac;
    sendPacket(packet.substr(0, 60)); // too short: ignored
    sendPacket(packet);
    std::vector<SimEvent> events = sim.waitForEvents("wakeonlan", 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[0].error.empty());
    EXPECT_TRUE(events[1].error.empty());
    EXPECT_EQ(events[1].text(0), "001B210A0B0C");
    CRChunkFile_s *file = crChunkFileRead((sim.stateDir() / "state.cfg").string().c_str());
    ASSERT_NE(file, nullptr);
    uint32_t power = 0;
    crChunkBlockOptionAsUints(crChunkFileFindTypeID(file, "ppsim", 0), "power", &power, 1);
    EXPECT_EQ(power, 1u);
    crChunkFileFree(file);
}

} // namespace
