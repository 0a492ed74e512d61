// crutil: chunk files, the simple-net wire format and the diagnostic channels.
//
// Uses nothing but the C++ standard library and POSIX sockets. The syntax and
// the encoding are described in docs/protocol.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// ---------------------------------------------------------------------------
// Chunk files
// ---------------------------------------------------------------------------

struct CRChunkFile_s;
struct CRChunkBlock_s;

enum CRChunkOptionKind { CR_OPTION_UINTS = 0, CR_OPTION_DOUBLES = 1, CR_OPTION_STRING = 2 };

// Reads a chunk file; nullptr when it cannot be read or does not parse (one
// warning names the file, the line and what is wrong).
CRChunkFile_s *crChunkFileRead(const char *name);
// Writes the whole file atomically (temporary file, fsync, rename); 0 on
// success, non-zero on failure (the old file is then untouched).
int crChunkFileWrite(CRChunkFile_s *file, const char *name);
// An empty file, for building one in memory.
CRChunkFile_s *crChunkFileCreate();
void crChunkFileFree(CRChunkFile_s *file);

// First block of that type and ID, or nullptr. The untyped block has type "-".
CRChunkBlock_s *crChunkFileFindTypeID(CRChunkFile_s *file, const char *type, uint32_t id);
CRChunkBlock_s *crChunkBlockCreate();
CRChunkBlock_s *crChunkBlockCreateTypeID(const char *type, uint32_t id);
// The file takes ownership of the block; it goes to the end of the file.
void crChunkFileAddBlock(CRChunkFile_s *file, CRChunkBlock_s *block);
// Frees a block that was never added to a file.
void crChunkBlockFree(CRChunkBlock_s *block);

// Number of values stored into out (at most max); 0 when absent or of
// another kind.
unsigned crChunkBlockOptionAsUints(const CRChunkBlock_s *block, const char *name, uint32_t *out,
                                   unsigned max);
unsigned crChunkBlockOptionAsDoubles(const CRChunkBlock_s *block, const char *name, double *out,
                                     unsigned max);
// Points *out at the block's own text (valid while the option is unchanged);
// *out untouched when the option is absent or not a string. Returns 1 when
// found, 0 otherwise.
int crChunkBlockOptionAsString(const CRChunkBlock_s *block, const char *name, const char **out);

// Set an option, replacing one of that name in place or appending it.
void crChunkUintsToBlockOption(CRChunkBlock_s *block, const char *name, const uint32_t *values,
                               unsigned count);
void crChunkDoublesToBlockOption(CRChunkBlock_s *block, const char *name, const double *values,
                                 unsigned count);
void crChunkStringToBlockOption(CRChunkBlock_s *block, const char *name, const char *text);
// Removes an option; 1 when it existed.
int crChunkBlockRemoveOption(CRChunkBlock_s *block, const char *name);

// Walking a file and a block (used by tools and the simulator).
unsigned crChunkFileBlockCount(const CRChunkFile_s *file);
CRChunkBlock_s *crChunkFileBlockAt(const CRChunkFile_s *file, unsigned index);
const char *crChunkBlockType(const CRChunkBlock_s *block); // "-" for the untyped block
uint32_t crChunkBlockID(const CRChunkBlock_s *block);
unsigned crChunkBlockOptionCount(const CRChunkBlock_s *block);
const char *crChunkBlockOptionName(const CRChunkBlock_s *block, unsigned index);
CRChunkOptionKind crChunkBlockOptionKind(const CRChunkBlock_s *block, unsigned index);
// Number of values of an option (1 for a string), 0 when absent.
unsigned crChunkBlockOptionSize(const CRChunkBlock_s *block, const char *name);

// Text form (the file syntax). Parsing returns nullptr on any error; origin
// names the text in the warning.
std::string crChunkFileToText(const CRChunkFile_s *file);
CRChunkFile_s *crChunkFileFromText(const std::string &text, const char *origin);
std::string crChunkBlockToText(const CRChunkBlock_s *block);
// Exactly one block; nullptr otherwise.
CRChunkBlock_s *crChunkBlockFromText(const std::string &text, const char *origin);

// ---------------------------------------------------------------------------
// Simple-net connections
// ---------------------------------------------------------------------------

constexpr uint32_t CR_INVALID_SOCKET = 0xFFFFFFFFu;

// One connection's operation record. The caller sets word0 to 0 and socket to
// the connection after cr_simple_net_op_init. error becomes non-zero after a
// failed read or write: the stream is then out of step.
struct cr_simple_net_op_t {
    uint32_t word0;
    uint32_t socket;
    int error;
    // The exchange under way (cr_simple_net_begin_exchange): when it began,
    // in steady-clock nanoseconds (0: none), and the bytes its reads took.
    int64_t exchangeStart;
    uint64_t exchangeBytes;
};

// Callbacks are accepted for compatibility and unused; pass nullptr.
int crNetInit(void *receiveCallback, void *closeCallback);

// Library settings, in milliseconds.
void crNetSetInactivityLimit(int milliseconds); // default 30000
int crNetInactivityLimit();
void crNetSetConnectLimit(int milliseconds); // default 5000
int crNetConnectLimit();
// Every value read must also be complete within the inactivity limit plus
// its size at this rate, so a peer that trickles bytes cannot hold a read
// for ever. In bytes per second.
void crNetSetMinimumRate(int bytesPerSecond); // default 262144 (256 KiB/s)
int crNetMinimumRate();
// The time a transfer of bytes may take at the minimum rate, in
// milliseconds; a deadline is a limit plus this.
int64_t crNetTransferTimeMs(uint64_t bytes);

// An exchange of several values (a reply of many parts) has one deadline
// besides the deadline of each value: from the begin, the inactivity limit
// plus all the bytes its reads took at the minimum rate. A peer that sends
// each value just in time cannot hold the exchange for longer. Every read on
// op until the end is bounded by it; cr_simple_net_op_init ends it too.
void cr_simple_net_begin_exchange(cr_simple_net_op_t *op);
void cr_simple_net_end_exchange(cr_simple_net_op_t *op);

// The calling thread's bounds on every wait of the library (connect, read,
// write): the waits end at once when the stop descriptor becomes readable
// (the operation fails with ECANCELED), and none goes past the deadline, in
// steady-clock nanoseconds (0: none). A device worker sets them around each
// job; other threads have none. crNetClearWaitBounds drops them.
void crNetSetWaitBounds(int stopFd, int64_t deadlineNs);
void crNetClearWaitBounds(void);
// Milliseconds a wait of ms may take on this thread: ms, or less when the
// thread's deadline comes first (0 once passed).
int crNetBoundedWait(int ms);
// Nonzero when this thread's stop descriptor has fired.
int crNetStopRequested(void);

// Called before every connection operation of the library that can wait;
// the console installs a check that its GUI thread never waits on a device.
// nullptr: no check.
typedef void (*CRNetThreadCheck)(const char *operation);
CRNetThreadCheck crNetSetThreadCheck(CRNetThreadCheck check);
void crNetCheckThread(const char *operation);

// TCP connection with TCP_NODELAY; CR_INVALID_SOCKET on failure or after the
// connect limit.
uint32_t cr_simple_net_connect_to(const char *host, const char *port);
void cr_simple_net_close(uint32_t socket);
void cr_simple_net_op_init(cr_simple_net_op_t *op);

// Writers return the bytes written (4, 4, 8, 16, length + 4) or -1.
int cr_simple_net_write_U4(cr_simple_net_op_t *op, uint32_t value);
int cr_simple_net_write_F4(cr_simple_net_op_t *op, float value);
int cr_simple_net_write_V2f(cr_simple_net_op_t *op, const float values[2]);
int cr_simple_net_write_V4f(cr_simple_net_op_t *op, const float values[4]);
int cr_simple_net_write_str(cr_simple_net_op_t *op, const char *text);

// Readers. On failure op->error is set and the value is 0 / the result 0.
uint32_t cr_simple_net_read_U4(cr_simple_net_op_t *op);
float cr_simple_net_read_F4(cr_simple_net_op_t *op);
int cr_simple_net_read_V2f(cr_simple_net_op_t *op, float out[2]); // non-zero on success
int cr_simple_net_read_V4f(cr_simple_net_op_t *op, float out[4]); // non-zero on success
// Non-zero on success; *text is a NUL-terminated copy, freed with crFree.
int cr_simple_net_read_str(cr_simple_net_op_t *op, char **text);
// The same; *length gets the string's byte count (0 on failure). A string
// that holds a NUL byte is longer than strlen(*text).
int cr_simple_net_read_str(cr_simple_net_op_t *op, char **text, size_t *length);

// Positive when data waits to be read (or the peer closed); never blocks.
int cr_simple_net_check_for_data(uint32_t socket);
// Non-zero when the peer has closed or reset the connection and nothing of it
// is left to read; never blocks. A write on such a connection is still taken
// by the system and lost, so a sender asks this first. Unread data in front
// of the close hides it.
int cr_simple_net_peer_closed(uint32_t socket);

// Chunk blocks and files on a connection.
int crChunkFileSendNetBlock(cr_simple_net_op_t *op, const CRChunkBlock_s *block); // < 0 failure
CRChunkBlock_s *crChunkBlockRecvNet(cr_simple_net_op_t *op);                      // nullptr failure
int crChunkFileSendNet(cr_simple_net_op_t *op, const CRChunkFile_s *file);        // > 0 failure
CRChunkFile_s *crChunkFileRecvNet(cr_simple_net_op_t *op);                        // nullptr failure
// The file under a file name (string, then chunk file); > 0 failure.
int crSendChunkfile(cr_simple_net_op_t *op, const CRChunkFile_s *file, const char *name);
// Receives a named chunk file; *name (crFree) gets its plain name.
CRChunkFile_s *crRecvChunkfile(cr_simple_net_op_t *op, char **name);

// Regular files directly inside path, in byte order of their names; > 0 failure.
int crSendDirectory(cr_simple_net_op_t *op, const char *path);
// Files into the existing folder path; < 0 failure (nothing partial is left).
int crReceiveDirectory(cr_simple_net_op_t *op, const char *path);
// One file: string (name), 8-byte size, bytes. 0 on success, non-zero failure.
int crSendFile(cr_simple_net_op_t *op, const char *filePath);
// One file into the folder dir; *path (crFree) gets the written file's path.
// 0 on success, non-zero failure.
int crReceiveFile(cr_simple_net_op_t *op, const char *dir, char **path);

void crFree(void *memory);

// ---------------------------------------------------------------------------
// Diagnostics
// ---------------------------------------------------------------------------

enum CRLogLevel { CR_LOG_INFO = 0, CR_LOG_WARNING = 1 };

// One time-stamped line each, to standard error and to the log file. In the
// line, line ends become spaces, and control characters and bytes that are
// not well-formed UTF-8 are written as \xNN; a line longer than 16 KiB (or
// the file limit, when that is smaller) is cut and ends with "[... N bytes
// cut]". The hook below sees the text as given.
void crWarning(const char *format, ...) __attribute__((format(printf, 1, 2)));
void crInfo(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Log file of the channels; default "panoryx.log" in the working directory.
// An empty name switches the file off.
void crSetLogFile(const std::string &path);
// Standard error on or off (on by default).
void crSetLogToStderr(bool enabled);
// A hook sees every line's text (without the time stamp); tests capture lines
// with it. Pass an empty function to remove it. Returns the previous hook.
using CRLogHook = std::function<void(CRLogLevel, const std::string &)>;
CRLogHook crSetLogHook(CRLogHook hook);

// Size limit of the log files. A file that the next line would take past
// maxBytes becomes NAME.1 (NAME.1 becomes NAME.2 and so on; the file beyond
// rotatedFiles is dropped) and the line starts a new NAME. When NAME cannot
// be moved away (a read-only folder), the file is not written past the limit:
// its lines are lost, and the state hook below is told. maxBytes 0: no
// limit. Defaults: 4 MiB and 3 predecessors.
void crSetLogLimits(uint64_t maxBytes, unsigned rotatedFiles);
// Lines that repeat: a line of the same level and text as one written less
// than this many seconds ago is counted, not written; once that time has
// passed the next line of the channels first writes the count, "(repeated N
// times since TIME) TEXT". The counts still open are written when the program
// ends (exit or the return from main). 0: every line is written. Default 600.
void crSetLogRepeatInterval(int seconds);
// Appends data to the file at path within the log limits, whole or not at
// all (what a failed write left is cut off again). 0 on success, -1 when the
// file can be neither opened nor created, -2 when the write failed, -3 when
// the file is at its limit and cannot be rotated; errno tells why.
int crAppendToLog(const char *path, const char *data, size_t size);
// Told when the log file stops being written (written false, with the reason)
// and when a line reaches it again (written true). Called from the thread
// that logged, with the channels held: it must neither log nor wait for
// another thread that logs. Returns the previous hook.
using CRLogFileStateHook =
    std::function<void(bool written, const std::string &file, const std::string &reason)>;
CRLogFileStateHook crSetLogFileStateHook(CRLogFileStateHook hook);
