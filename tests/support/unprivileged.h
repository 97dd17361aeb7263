#pragma once

#include <functional>

// Tests run as root, whom permission bits do not stop. RunUnprivileged runs Body in a forked
// child that has dropped to uid/gid 65534 (when it started as root), so a folder or file
// without write permission refuses it for real. Returns Body's result (0 to 125), or -1 when
// the child could not drop its rights or did not exit normally.
int RunUnprivileged(const std::function<int()>& Body);

// Runs Body in a forked child as it is, e.g. under a resource limit; Body's result (0 to 125),
// or -1 when the child did not exit normally.
int RunInChild(const std::function<int()>& Body);

// Makes the folder Path under /tmp, and the folders between it and /tmp, readable and
// searchable for that child (a fresh scratch folder is 0700). Paths elsewhere are left alone.
void OpenToUnprivileged(const char* Path);
