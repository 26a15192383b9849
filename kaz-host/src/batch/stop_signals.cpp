/*
 * Turns SIGINT and SIGTERM into a flag and a byte in a pipe, so that a loop waiting in poll wakes
 * and sees stopped(). The handler reaches both through globals, so only one StopSignals may live
 * at a time. The constructor sets them before it installs the handler, and the destructor puts the
 * old handlers back before the pipe closes.
 */
#include "stop_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kaz_host::detail {
namespace {

// The signal handler's only state: which stop signal came, and where to wake the loop.
volatile std::sig_atomic_t stop_signal = 0;
int wake_fd = -1;

extern "C" void on_stop_signal(int signal) {
    // The signal may land between a failed call and the check of its errno.
    int saved_errno = errno;
    stop_signal = signal;
    char byte = 1;
    // The pipe does not block: when it is full this write fails, but the reader has a byte waiting
    // already.
    [[maybe_unused]] ssize_t ignored = write(wake_fd, &byte, 1);
    errno = saved_errno;
}

}  // namespace

StopSignals::StopSignals() : wake_(make_pipe(O_NONBLOCK)) {
    wake_fd = wake_.write.get();
    stop_signal = 0;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGINT, &action, &old_int_) != 0 ||
        sigaction(SIGTERM, &action, &old_term_) != 0 ||
        sigaction(SIGPIPE, &ignore, &old_pipe_) != 0) {
        // The calls in restore() may change errno.
        int saved = errno;
        restore();
        throw std::system_error(saved, std::generic_category(),
                                "cannot take over SIGINT, SIGTERM and SIGPIPE");
    }
}

StopSignals::~StopSignals() {
    restore();
    wake_fd = -1;
}

bool StopSignals::stopped() const { return stop_signal != 0; }

void StopSignals::restore() {
    if (sigaction(SIGINT, &old_int_, nullptr) != 0 ||
        sigaction(SIGTERM, &old_term_, nullptr) != 0 ||
        sigaction(SIGPIPE, &old_pipe_, nullptr) != 0) {
        static constexpr char message[] =
            "kaz: cannot restore the handlers of SIGINT, SIGTERM and SIGPIPE\n";
        [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    }
}

}  // namespace kaz_host::detail
