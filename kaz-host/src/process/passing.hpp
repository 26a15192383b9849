#pragma once
// A message of one byte over a unix socket, with a descriptor or without: how a plug-in
// process hands its filter's listener to its keeper, and the keeper hands it the instance.
#include <optional>

#include "kaz_host/fd.hpp"

namespace kaz_host::detail {

// Sends `tag` and, unless it is -1, a copy of `fd`. Returns errno, 0 once sent.
int send_descriptor(int socket, char tag, int fd);

struct Received {
    char tag = 0;
    Fd fd;  // invalid when none came with the tag
};

// The next message, waiting for it unless `wait` is false; nothing when none came (the other
// end is gone, or nothing is there yet) or it is not one of send_descriptor's.
std::optional<Received> receive_descriptor(int socket, bool wait);

}  // namespace kaz_host::detail
