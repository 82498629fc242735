// as-user: runs a command with a user's rights and no supplementary
// groups, as a user without root would run it (the test VM runs as root).
//
//   as-user <uid>:<gid> <command> [<argument>...]
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    char *end = nullptr;
    const unsigned long uid = argc < 3 ? 0 : std::strtoul(argv[1], &end, 10);
    const unsigned long gid = end != nullptr && *end == ':' ? std::strtoul(end + 1, &end, 10) : 0;
    if (argc < 3 || end == argv[1] || *end != '\0' || uid == 0 || gid == 0) {
        std::fprintf(stderr, "usage: as-user <uid>:<gid> <command> [<argument>...]\n");
        return 2;
    }
    // The group first: once the user is not root, it may no longer change.
    if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(gid)) != 0 ||
        setuid(static_cast<uid_t>(uid)) != 0) {
        std::perror("as-user");
        return 126;
    }
    execv(argv[2], argv + 2);
    std::perror(argv[2]);
    return 127;
}
