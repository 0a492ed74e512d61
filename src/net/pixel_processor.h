// One rendering and warping computer of the wall: a lasting connection to its
// calibration service and one to its renderer.
#pragma once

#include "ConnectionType.h"
#include "simple_net_connection.h"

#include <crutil/crutil.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class pixel_processor {
public:
    // Makes a connection (not opened) for every port above 0, in the order
    // calibration service, renderer, serial proxy; port 0 means none.
    pixel_processor(const std::string &IP, const std::vector<uint8_t> &MAC, uint32_t calutilPort,
                    uint32_t calviewPort, uint32_t net2serialPort);
    pixel_processor(const pixel_processor &) = delete;
    pixel_processor &operator=(const pixel_processor &) = delete;

    std::string IP;
    std::vector<uint8_t> MAC; // for Wake-on-LAN
    uint32_t calutilPort;
    uint32_t calviewPort;
    uint32_t net2serialPort;
    std::unique_ptr<simple_net_connection> calviewConn;
    std::unique_ptr<simple_net_connection> calutilConn;
    // No ConnectionType selects this one; the serial proxy is reached by
    // one-shot exchanges (DeviceExchanges.h).
    std::unique_ptr<simple_net_connection> net2serialConn;

    // CALUTIL selects the calibration service, every other value the
    // renderer. Without that connection an operation returns false, 0 or
    // nullptr at once and logs nothing.
    bool check_connection(ConnectionType connType, int timeout);
    bool connect(ConnectionType connType, bool silentMode);
    bool connect(ConnectionType connType);
    bool disconnect(ConnectionType connType);
    void begin_command(ConnectionType connType);
    void end_command(ConnectionType connType);
    bool send_U4(ConnectionType connType, uint32_t value);
    bool send_str(ConnectionType connType, const char *str);
    bool send_V2F(ConnectionType connType, const float *values);
    bool send_V4F(ConnectionType connType, const float *values);
    bool send_F4(ConnectionType connType, float value);
    bool send_ChunkFileNetBlock(ConnectionType connType, const CRChunkBlock_s *block);
    bool send_ChunkFileNet(ConnectionType connType, const CRChunkFile_s *chunkfile);
    bool send_ChunkFile(ConnectionType connType, const CRChunkFile_s *chunkfile,
                        const char *filename);
    bool send_Directory(ConnectionType connType, const char *directory);
    uint32_t read_U4(ConnectionType connType);
    // True when a whole word arrived (see simple_net_connection::read_U4).
    bool read_U4(ConnectionType connType, uint32_t &value);
    uint32_t read_str(ConnectionType connType, char **str, size_t *length = nullptr);
    CRChunkFile_s *read_ChunkFileNet(ConnectionType connType);
    bool receive_Directory(ConnectionType connType, const char *directory);
    bool check_for_data(ConnectionType connType);

    // The connection a ConnectionType selects, or nullptr.
    simple_net_connection *connection(ConnectionType connType) const;
};
