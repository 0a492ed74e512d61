/*
 * Forwards each operation to the simple_net_connection that a ConnectionType picks, making a pixel
 * processor a thin switch between its calibration-service and renderer connections. The
 * constructor creates connections only for nonzero ports. connection() maps CALUTIL to calutilConn
 * and every other value to calviewConn, and gives nullptr when that port was 0. Each forwarder
 * checks for that nullptr and returns false, 0 or nullptr without logging; otherwise the
 * connection's own send, reconnect and read rules apply unchanged.
 */
#include "pixel_processor.h"

pixel_processor::pixel_processor(const std::string &IP, const std::vector<uint8_t> &MAC,
                                 uint32_t calutilPort, uint32_t calviewPort,
                                 uint32_t net2serialPort)
    : IP(IP), MAC(MAC), calutilPort(calutilPort), calviewPort(calviewPort),
      net2serialPort(net2serialPort)
{
    // Connections are created unopened, only for ports above 0, and the first send on one opens
    // it. net2serialConn is built here, though connection() never returns it.
    if (calutilPort > 0)
        calutilConn = std::make_unique<simple_net_connection>(IP, calutilPort);
    if (calviewPort > 0)
        calviewConn = std::make_unique<simple_net_connection>(IP, calviewPort);
    if (net2serialPort > 0)
        net2serialConn = std::make_unique<simple_net_connection>(IP, net2serialPort);
}

simple_net_connection *pixel_processor::connection(ConnectionType connType) const
{
    // Example: with calviewPort 0, connection(CALVIEW) and every other non-CALUTIL value return
    // nullptr, so every renderer operation fails at once.
    return connType == CALUTIL ? calutilConn.get() : calviewConn.get();
}

bool pixel_processor::check_connection(ConnectionType connType, int timeout)
{
    auto *c = connection(connType);
    return c && c->check_connection(timeout);
}

bool pixel_processor::connect(ConnectionType connType, bool silentMode)
{
    auto *c = connection(connType);
    // Connecting goes through reconnect, which first closes an open connection, so calling it on a
    // live one drops that connection and opens another.
    return c && c->reconnect(silentMode);
}

bool pixel_processor::connect(ConnectionType connType)
{
    // Without silentMode, a failed connect shows the Communication Error box.
    return connect(connType, false);
}

bool pixel_processor::disconnect(ConnectionType connType)
{
    auto *c = connection(connType);
    // The connection's disconnect always returns true, so false here means only that no such
    // connection exists.
    return c && c->disconnect();
}

void pixel_processor::begin_command(ConnectionType connType)
{
    if (auto *c = connection(connType))
        c->begin_command();
}

void pixel_processor::end_command(ConnectionType connType)
{
    if (auto *c = connection(connType))
        c->end_command();
}

bool pixel_processor::send_U4(ConnectionType connType, uint32_t value)
{
    auto *c = connection(connType);
    return c && c->send_U4(value);
}

bool pixel_processor::send_str(ConnectionType connType, const char *str)
{
    auto *c = connection(connType);
    return c && c->send_str(str);
}

bool pixel_processor::send_V2F(ConnectionType connType, const float *values)
{
    auto *c = connection(connType);
    return c && c->send_V2F(values);
}

bool pixel_processor::send_V4F(ConnectionType connType, const float *values)
{
    auto *c = connection(connType);
    return c && c->send_V4F(values);
}

bool pixel_processor::send_F4(ConnectionType connType, float value)
{
    auto *c = connection(connType);
    return c && c->send_F4(value);
}

bool pixel_processor::send_ChunkFileNetBlock(ConnectionType connType, const CRChunkBlock_s *block)
{
    auto *c = connection(connType);
    return c && c->send_ChunkFileNetBlock(block);
}

bool pixel_processor::send_ChunkFileNet(ConnectionType connType, const CRChunkFile_s *chunkfile)
{
    auto *c = connection(connType);
    return c && c->send_ChunkFileNet(chunkfile);
}

bool pixel_processor::send_ChunkFile(ConnectionType connType, const CRChunkFile_s *chunkfile,
                                     const char *filename)
{
    auto *c = connection(connType);
    return c && c->send_ChunkFile(chunkfile, filename);
}

bool pixel_processor::send_Directory(ConnectionType connType, const char *directory)
{
    auto *c = connection(connType);
    return c && c->send_Directory(directory);
}

uint32_t pixel_processor::read_U4(ConnectionType connType)
{
    auto *c = connection(connType);
    // A received 0 and a failure both give 0; the bool overload tells them apart.
    return c ? c->read_U4() : 0;
}

bool pixel_processor::read_U4(ConnectionType connType, uint32_t &value)
{
    value = 0;
    auto *c = connection(connType);
    return c && c->read_U4(value);
}

uint32_t pixel_processor::read_str(ConnectionType connType, char **str, size_t *length)
{
    auto *c = connection(connType);
    if (!c) {
        // The outputs are cleared here because the connection's read_str, which clears them
        // itself, is never reached.
        if (str)
            *str = nullptr;
        if (length)
            *length = 0;
        return 0;
    }
    return c->read_str(str, length);
}

CRChunkFile_s *pixel_processor::read_ChunkFileNet(ConnectionType connType)
{
    auto *c = connection(connType);
    return c ? c->read_ChunkFileNet() : nullptr;
}

bool pixel_processor::receive_Directory(ConnectionType connType, const char *directory)
{
    auto *c = connection(connType);
    return c && c->receive_Directory(directory);
}

bool pixel_processor::check_for_data(ConnectionType connType)
{
    auto *c = connection(connType);
    return c && c->check_for_data();
}
