// Seams for the tests of crutil; the program itself never uses them.
#pragma once

#include <chrono>
#include <functional>

namespace crutil {

// The clock that times repeated log lines. An empty function restores the
// steady clock.
void setLogClockForTests(std::function<std::chrono::steady_clock::time_point()> clock);

// The rename that stores received files, so that a test can make one fail
// half-way through a directory. nullptr restores ::renameat; returns the
// function used until now.
using RenameAtFunction = int (*)(int, const char *, int, const char *);
RenameAtFunction setRenameAtForTests(RenameAtFunction function);

// Whether file bodies may move without a copy through memory where the
// system offers it (on by default), so that a test can run the same transfers
// through the ordinary copy as well. Returns the setting until now.
bool setZeroCopyForTests(bool enabled);

} // namespace crutil
