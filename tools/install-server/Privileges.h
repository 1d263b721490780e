#pragma once

#include <string>
#include <sys/types.h>

// The user the server becomes once its sockets are open.
struct RunAs {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// False with a message when there is no such user.
bool lookUpUser(const std::string& name, RunAs& user);

// Becomes the user with its own group only, keeping nothing of root but
// CAP_NET_RAW (for the packet socket of the unicast replies; binding a
// socket to an interface needs no capability): every other capability
// leaves the bounding set too, and no program started later can gain one.
// A server not started as root stays the user it is and keeps only that
// capability as well. False with a message.
bool dropPrivileges(const RunAs& user);
