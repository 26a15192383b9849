// A batch of any function that makes a line: its workers run it job after job and send each
// line back as a frame.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "keeper/keeper.hpp"
#include "kaz_host/batch.hpp"
#include "worker_pool.hpp"

namespace kaz_host {
namespace {

using namespace detail;

class LineJobs : public JobKind {
public:
    explicit LineJobs(const BatchJob& job) : job_(job) {}

    // The lambda runs in the child, so worker_main sees this object and its job there; the pool
    // keeps the returned handle.
    RunningChild start_worker() const override {
        return spawn_child({"a worker process", std::string_view(), false, true},
                           [this] { worker_main(); });
    }

    // Nothing a worker reports stops the batch here: a failure stays with its job until line()
    // throws it.
    void check(const WorkerReport&) const override {}

    // A throw from here leaves run_pool, which kills the workers and hands on the lines already
    // finished, so one failed job ends the batch.
    std::string line(const Job& job) const override {
        if (job.report.line) return *job.report.line;
        if (job.report.job_failed) throw BatchError(*job.report.job_failed);
        // The wait status is set only when the worker ended while on this job: if job 7 calls
        // exit(3), the message says its worker exited with code 3.
        std::string how = "with an unreadable report";
        if (job.wait_status)
            how = WIFSIGNALED(*job.wait_status)
                      ? "killed by " + signal_description(WTERMSIG(*job.wait_status))
                      : "exited with code " + std::to_string(WEXITSTATUS(*job.wait_status));
        throw BatchError("the worker process of job " + std::to_string(job.index) + " " + how +
                         " without a result");
    }

private:
    [[noreturn]] void worker_main() const {
        while (std::optional<std::uint64_t> index = next_command()) {
            ReportWriter payload;
            FrameKind kind = FrameKind::line;
            try {
                payload.text(job_(*index));
            } catch (const std::exception& e) {
                // Starts afresh, so that the frame holds the message alone.
                payload = ReportWriter();
                payload.text(e.what());
                kind = FrameKind::job_failed;
            } catch (...) {
                payload = ReportWriter();
                payload.text("the job failed with an unknown exception");
                kind = FrameKind::job_failed;
            }
            // What the job printed through stdio goes out before the pool learns the job is done
            // and may kill this worker.
            std::fflush(nullptr);
            send_to_parent(child_report_fd, payload.frame(kind));
        }
        // _exit flushes no stdio buffers.
        std::fflush(nullptr);
        _exit(0);
    }

    const BatchJob& job_;
};

}  // namespace

BatchRun run_batch(const BatchIndices& indices, unsigned jobs, const BatchJob& job,
                   BatchListener& listener) {
    LineJobs kind(job);
    return run_pool(indices, jobs, kind, listener);
}

}  // namespace kaz_host
