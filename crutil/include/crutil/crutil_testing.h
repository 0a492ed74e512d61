// Seams for the tests of crutil; the program itself never uses them.
#pragma once

namespace crutil {

// The rename that stores received files, so that a test can make one fail
// half-way through a directory. nullptr restores ::renameat; returns the
// function used until now.
using RenameAtFunction = int (*)(int, const char *, int, const char *);
RenameAtFunction setRenameAtForTests(RenameAtFunction function);

} // namespace crutil
