/*
 * Looks up the account the server is to run as and then moves the process to it. lookUpUser fills
 * the RunAs that dropPrivileges takes, and dropPrivileges works in a fixed order: bounding set,
 * groups, user, capability sets, since the earlier steps use rights that the later ones take away.
 */
#include "tools/install-server/Privileges.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int lastCapability()
{
    std::ifstream in("/proc/sys/kernel/cap_last_cap");
    // 40 stands when the file cannot be opened, since the read then leaves last as it was.
    int last = 40;
    in >> last;
    return last;
}

// The capability sets of this process: permitted and effective only the
// one given (none for -1), inheritable none.
bool keepOnly(int capability)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    // The sets are split into 32-bit words: capability 13 is bit 13 of data[0], and 33 would be
    // bit 1 of data[1].
    if (capability >= 0)
        data[capability / 32].permitted = data[capability / 32].effective = 1u << (capability % 32);
    return syscall(SYS_capset, &header, data) == 0;
}

bool failed(const char* step)
{
    fprintf(stderr, "install-server: giving up privileges: %s: %s\n", step, strerror(errno));
    return false;
}

} // namespace

bool lookUpUser(const std::string& name, RunAs& user)
{
    // getpwnam may leave errno alone when the name is simply absent, so a stale value has to be
    // cleared to tell that from a failed lookup.
    errno = 0;
    passwd* entry = getpwnam(name.c_str());
    if (!entry) {
        fprintf(stderr, "install-server: --user %s: %s\n", name.c_str(), errno ? strerror(errno) : "no such user");
        return false;
    }
    user = {name, entry->pw_uid, entry->pw_gid};
    return true;
}

bool dropPrivileges(const RunAs& user)
{
    if (geteuid() == 0) {
        // The capability must survive the change of user, which would
        // otherwise clear every set.
        if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) < 0)
            return failed("keeping capabilities");
        for (int capability = 0; capability <= lastCapability(); ++capability)
            if (capability != CAP_NET_RAW && prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) < 0 && errno != EINVAL)
                return failed("bounding set");
        if (setgroups(1, &user.gid) < 0 || setresgid(user.gid, user.gid, user.gid) < 0)
            return failed("group");
        // With PR_SET_KEEPCAPS the permitted set outlives this change but the effective one is
        // cleared; keepOnly raises CAP_NET_RAW again below.
        if (setresuid(user.uid, user.uid, user.uid) < 0)
            return failed("user");
        prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
    }
    // A process that never had the capability keeps none.
    if (!keepOnly(CAP_NET_RAW) && !keepOnly(-1))
        return failed("capabilities");
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) < 0)
        return failed("no new privileges");
    // The way back must be closed.
    if (user.uid != 0 && geteuid() != 0 && setuid(0) == 0) {
        fprintf(stderr, "install-server: giving up privileges: could become root again\n");
        return false;
    }
    return true;
}
