// Another user's program on this machine, for the tests of the local links:
// a child process that changes to the unprivileged user "nobody" (65534) and
// sends one UDP datagram to a loopback port, keeping its socket open until
// the test has looked at what arrived.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace hx::testing {

// True when this process may start a child as another user (it runs as
// root); the tests of refusals skip themselves otherwise.
inline bool CanActAsOtherUser() {
    return ::geteuid() == 0;
}

class OtherUserSender {
public:
    // Forks the child, which sends the datagram to 127.0.0.1:port as nobody.
    // The child does only what is safe after a fork of a threaded process.
    OtherUserSender(const void* data, size_t size, uint16_t port) {
        if (::pipe(pipe_) != 0) return;
        pid_ = ::fork();
        if (pid_ != 0) {
            ::close(pipe_[0]);
            return;
        }
        ::close(pipe_[1]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 ||
            ::sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
                static_cast<ssize_t>(size))
            ::_exit(3);
        char c;
        while (::read(pipe_[0], &c, 1) > 0) {}  // until the test closes its end
        ::_exit(0);
    }
    ~OtherUserSender() { Finish(); }
    OtherUserSender(const OtherUserSender&) = delete;
    OtherUserSender& operator=(const OtherUserSender&) = delete;

    // Lets the child end; its exit status (0: sent), or -1.
    int Finish() {
        if (pid_ <= 0) return -1;
        ::close(pipe_[1]);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    int pipe_[2] = {-1, -1};
    pid_t pid_ = -1;
};

}  // namespace hx::testing
