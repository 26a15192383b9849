/*
 * Passes a one-byte tag between processes, optionally with an open descriptor as SCM_RIGHTS
 * ancillary data. Both functions lay out the same message, one data byte and control room for one
 * int, and the receiver turns any other shape into an empty result.
 */
#include "passing.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace kaz_host::detail {

int send_descriptor(int socket, char tag, int fd) {
    // On a stream socket ancillary data travels only alongside ordinary data, so the tag byte also
    // carries the descriptor.
    iovec part{&tag, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    }
    // A closed peer gives EPIPE here instead of a SIGPIPE that would end the process.
    while (sendmsg(socket, &message, MSG_NOSIGNAL) != 1)
        if (errno != EINTR) return errno;
    return 0;
}

std::optional<Received> receive_descriptor(int socket, bool wait) {
    Received received;
    iovec part{&received.tag, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    // Close-on-exec is set as the descriptor arrives, leaving no gap in which another thread's
    // exec could inherit it.
    while ((n = recvmsg(socket, &message, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT))) < 0 &&
           errno == EINTR) {
    }
    if (n != 1 || (message.msg_flags & MSG_CTRUNC) != 0) return std::nullopt;
    if (cmsghdr* header = CMSG_FIRSTHDR(&message)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
            header->cmsg_len != CMSG_LEN(sizeof(int)))
            return std::nullopt;
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
        received.fd.reset(fd);
    }
    return received;
}

}  // namespace kaz_host::detail
