// Drops to the unprivileged user "nobody" and asks process control to close the given process, so the
// test sees what a signal the kernel refuses looks like. Exit status: the outcome's index, 10 on misuse.
#include <grp.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ProcessControl.h"

int main(int argc, char** argv) {
    if (argc != 5) return 10;
    constexpr uid_t nobody = 65534;
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) return 10;
    tovra::ProcessIdentity identity;
    identity.pid = std::atoi(argv[1]);
    identity.startSeconds = std::atoll(argv[2]);
    identity.startMicroseconds = std::atoll(argv[3]);
    identity.executableName = argv[4];
    return static_cast<int>(tovra::ProcessControl::terminate(identity, false));
}
