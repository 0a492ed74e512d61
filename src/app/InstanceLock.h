// One console per user: a second one on the same desktop would fight the
// first over the devices.
#pragma once

#include <QString>

#include <memory>

class QLockFile;

class InstanceLock {
public:
    // The lock lives in the file at path (its folder must exist).
    explicit InstanceLock(QString path);
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // Takes the lock without waiting; false when another process holds it.
    // Held until this object goes.
    bool tryLock();

private:
    QString path_;
#ifdef Q_OS_UNIX
    int fd_ = -1;
#else
    std::unique_ptr<QLockFile> file_;
#endif
};
