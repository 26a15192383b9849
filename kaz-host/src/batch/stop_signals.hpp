#pragma once
// While a StopSignals lives, SIGINT and SIGTERM stop the batch instead of the process, and a
// write to a worker that has just died fails instead of killing us with SIGPIPE.
#include <csignal>

#include "process/child_process.hpp"

namespace kaz_host::detail {

class StopSignals {
public:
    // Throws std::system_error when the handlers cannot be set.
    StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    ~StopSignals();

    // Readable once a stop signal came.
    int read_fd() const { return wake_.read.get(); }
    bool stopped() const;

private:
    // Back to the handlers as they were; an old handler that cannot be put back is said.
    void restore();

    Pipe wake_;
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
    struct sigaction old_pipe_ {};
};

}  // namespace kaz_host::detail
