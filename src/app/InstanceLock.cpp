#include "InstanceLock.h"

#ifdef Q_OS_UNIX
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#else
#include <QLockFile>
#endif

InstanceLock::InstanceLock(QString path) : path_(std::move(path)) {}

#ifdef Q_OS_UNIX

// A lock on an open file: the kernel lets go of it when the process ends,
// however it ends, so a crashed console never blocks the next start, and
// nothing is written to the disk (a lock file that records its owner waits
// for the disk to flush it, tens of milliseconds on a busy one, before the
// window can open). The file stays: removing it while locked would let a
// third start lock a new file while a second holds the old one.
bool InstanceLock::tryLock()
{
    if (fd_ >= 0)
        return true;
    const QByteArray name = QFile::encodeName(path_);
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

InstanceLock::~InstanceLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

#else

bool InstanceLock::tryLock()
{
    if (!file_) {
        file_ = std::make_unique<QLockFile>(path_);
        file_->setStaleLockTime(0);
    }
    return file_->tryLock(0);
}

InstanceLock::~InstanceLock() = default;

#endif
