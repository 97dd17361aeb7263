/*
 * Runs test bodies in forked children, dropping root to uid and gid 65534 first when asked. The
 * body's result becomes the child's exit status, which the parent reads back. Status 126 means the
 * drop failed, and RunInChild turns it into -1.
 */
#include "unprivileged.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

constexpr uid_t Nobody = 65534;
constexpr int CannotDrop = 126;

bool DropRights()
{
    if (geteuid() != 0)
        return true;
    // Groups, then gid, then uid: once setuid gives up root, setgroups and setgid would be
    // refused.
    return setgroups(0, nullptr) == 0 && setgid(Nobody) == 0 && setuid(Nobody) == 0 && geteuid() == Nobody;
}

}  // namespace

int RunUnprivileged(const std::function<int()>& Body)
{
    return RunInChild([&] { return DropRights() ? Body() : CannotDrop; });
}

int RunInChild(const std::function<int()>& Body)
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0)
        std::_Exit(Body());
    int status = 0;
    pid_t waited;
    // Retries when a signal interrupts the wait.
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != child || !WIFEXITED(status) || WEXITSTATUS(status) == CannotDrop)
        return -1;
    return WEXITSTATUS(status);
}

void OpenToUnprivileged(const char* Path)
{
    const std::string root = "/tmp/";
    std::string folder = Path;
    if (folder.compare(0, root.size(), root) != 0)
        return;
    // Walks upward: "/tmp/a/b" visits "/tmp/a/b", then "/tmp/a", and stops at "/tmp". Each folder
    // gains r-x for all and keeps its other bits.
    for (; folder.size() > root.size(); folder.resize(folder.rfind('/'))) {
        struct stat info {};
        if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            chmod(folder.c_str(), (info.st_mode & 07777) | 0555);
    }
}
