// One TCP connection from the console to one service of a pixel processor.
//
// The policy is fixed: the connection is opened lazily by the first send,
// every send reconnects once on its own when the connection is down or a
// write fails, reads never reconnect (a reply is read on the connection that
// carried its command), and every failure is logged with the service's
// address and port. A read that fails or runs out of time leaves the stream
// out of step, so it closes the connection: a reply that arrives late can
// never be taken for the answer to a later command, and the next send
// connects afresh. For the same reason a send that finds unread bytes
// waiting (a late reply, or a word the service sent after a command that has
// none) and a send that fails for good leave the connection they found: the
// first reconnects before it writes, the second closes. A failed reconnect
// shows the "Communication Error" box through the dialog service unless it
// was asked to stay silent.
//
// A command of several parts (its code, then its arguments) is sent between
// begin_command() and end_command(), and all its parts travel on one
// connection: only its first part may reconnect. A later part that finds the
// connection gone, out of step or failing is not sent anywhere else; the
// command has failed, the connection is closed, and every further part
// returns false without touching the wire. The reads of the command's reply
// made before end_command() also share one deadline (the library's exchange,
// counted from the first of them).
//
// No locking: one object must not be used from two threads at the same time.
#pragma once

#include <crutil/crutil.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class simple_net_connection {
public:
    simple_net_connection(const std::string &ip, uint32_t port);
    ~simple_net_connection();
    simple_net_connection(const simple_net_connection &) = delete;
    simple_net_connection &operator=(const simple_net_connection &) = delete;

    std::string ip;
    uint32_t port;
    std::string ipString;   // 8-bit copy of ip, as the library takes it
    std::string portString; // port in decimal
    uint32_t socket = CR_INVALID_SOCKET;
    // Carries the socket for every read and write. While connected it holds 0
    // in word0 and the socket; while not connected its socket is
    // CR_INVALID_SOCKET, so a write after a failed reconnect fails cleanly
    // instead of touching a closed descriptor number.
    std::unique_ptr<cr_simple_net_op_t> op;

    // Probes the service with a connection attempt of its own, waiting at
    // most timeout seconds; the probe is closed (or cancelled) at once. This
    // object's connection is neither used nor changed.
    bool check_connection(int timeout);
    // Closes the connection when open and connects again. On failure logs a
    // warning and, unless silentMode, shows the "Communication Error" box.
    bool reconnect(bool silentMode);
    bool reconnect();
    bool is_connected() const;
    // Closes the connection when open; always true.
    bool disconnect();

    // The parts of one command, and the reads of its reply, follow.
    void begin_command();
    // The command is over: later sends follow the plain procedure again.
    void end_command();

    // Sends: true when the value went out (after at most one reconnect in the
    // not-connected case and one after a failed write or when unread data
    // waits). After false the object is not connected.
    bool send_U4(uint32_t value);
    bool send_F4(float value);
    bool send_V2F(const float *values);
    bool send_V4F(const float *values);
    // A null pointer is refused (warning, false); the empty text is sent.
    bool send_str(const char *str);
    bool send_ChunkFileNetBlock(const CRChunkBlock_s *block);
    bool send_ChunkFileNet(const CRChunkFile_s *chunkfile);
    bool send_ChunkFile(const CRChunkFile_s *chunkfile, const char *filename);
    bool send_Directory(const char *directory);

    // Reads never reconnect; when not connected they warn and return 0,
    // nullptr or false. After a failed read the connection is closed (with a
    // warning) and the result is 0, nullptr or false as well.
    //
    // 0 is also a valid word, often the success word of a command: callers
    // that examine a reply use the form that tells a word from a failure.
    uint32_t read_U4();
    // True when a whole word arrived; value is then that word (0 otherwise).
    bool read_U4(uint32_t &value);
    // The library's result; *str gets a copy the caller frees with crFree,
    // and *length, when asked for, the string's byte count (a string that
    // holds a NUL byte is longer than its copy's strlen).
    uint32_t read_str(char **str, size_t *length = nullptr);
    CRChunkFile_s *read_ChunkFileNet();
    bool receive_Directory(const char *directory);
    // True when data waits to be read (or the peer closed); never blocks.
    bool check_for_data();

private:
    // The words of one send's warnings (see send()).
    struct SendTexts {
        const char *retryPrefix;        // step 1, "not connected ..., trying to reconnect..."
        const char *writeRetryPrefix;   // first write failed
        const char *writeAbortPrefix;   // second write failed
        const char *notConnectedPrefix; // still not connected after step 1
        const char *abortEnding;        // appended to the write-error text at the end
    };
    // The shared procedure of every send. write performs one library write
    // and returns its result; succeeded tells whether that result is success;
    // writeError words the write-error text for a result.
    bool send(const SendTexts &texts, const std::function<int()> &write,
              const std::function<bool(int)> &succeeded,
              const std::function<std::string(int)> &writeError);
    // The plain procedure: reconnects when the connection is down, out of
    // step or failing, and writes once more.
    bool sendAlone(const SendTexts &texts, const std::function<int()> &write,
                   const std::function<bool(int)> &succeeded,
                   const std::function<std::string(int)> &writeError);
    // A part after the first of a command: written once on the connection
    // that carried the first, or not at all.
    bool sendPart(const SendTexts &texts, const std::function<int()> &write,
                  const std::function<bool(int)> &succeeded,
                  const std::function<std::string(int)> &writeError);
    enum class Command {
        None,     // no command under way: every send stands alone
        Starting, // begun, its first part not sent yet
        Sending,  // its first part went out on the current connection
        Failed,   // a part failed: the rest of it is not sent
    };
    Command command_ = Command::None;
    void markNotConnected();
    // Before a read: clears the record's error of an earlier operation.
    // After it: true when the read failed; the connection is then closed.
    void beginRead();
    bool readFailed(const char *prefix);
    void warnNotConnected(const char *prefix) const;
    std::string address() const; // "ip:port" as the warnings show it
};
