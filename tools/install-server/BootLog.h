#pragma once

#include "tools/install-server/RouterBoard.h"

#include <functional>
#include <string>

// dnsmasq's log as it comes (DHCP offers to hardware addresses, files sent
// by TFTP): each whole line goes onto the board and, escaped, to tell.
class BootLog {
public:
    BootLog(int fd, RouterBoard& board) : fd_(fd), board_(board) {}

    int fd() const { return fd_; }
    // Reads what is waiting; at the end of the log stops watching it.
    void readAvailable(const std::function<void(const std::string&)>& tell);

private:
    int fd_;
    RouterBoard& board_;
    std::string partial_;
};
