// SIGPIPE held back for the calling thread while a SigpipeHeld lives, and the
// one a write to a closed connection raised meanwhile dropped: for writes that
// cannot say MSG_NOSIGNAL (sendfile, or a library's own sockets). Header-only,
// so a camera driver module can use it without linking crutil.
#pragma once

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>

namespace crutil {

class SigpipeHeld {
public:
    SigpipeHeld()
    {
        sigemptyset(&pipeOnly_);
        sigaddset(&pipeOnly_, SIGPIPE);
        sigset_t pending;
        wasPending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        ::pthread_sigmask(SIG_BLOCK, &pipeOnly_, &old_);
    }
    ~SigpipeHeld()
    {
        sigset_t pending;
        if (!wasPending_ && ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{0, 0};
            while (::sigtimedwait(&pipeOnly_, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeHeld(const SigpipeHeld &) = delete;
    SigpipeHeld &operator=(const SigpipeHeld &) = delete;

private:
    sigset_t pipeOnly_;
    sigset_t old_;
    bool wasPending_ = false;
};

} // namespace crutil
