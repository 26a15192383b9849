// A solve batch: its workers are keepers (keeper/keeper.hpp), each solving instance after
// instance, every one in a fresh plug-in process, and sending one result frame per instance.
#include <sys/wait.h>

#include "keeper/keeper.hpp"
#include "keeper/plugin_image.hpp"
#include "kaz_host/batch.hpp"
#include "worker_pool.hpp"

namespace kaz_host {
namespace {

using namespace detail;

class SolveJobs : public JobKind {
public:
    // With several keepers, each makes its solutions' text forms: this one process would
    // otherwise be the slowest part of the batch. With one, this process, idle while it
    // solves, does.
    SolveJobs(const SolveSettings& settings, const PluginImage& image, InstanceSource& source,
              const ResultFormatter& format, unsigned jobs)
        : settings_(settings),
          image_(image),
          source_(source),
          format_(format),
          texts_in_keepers_(jobs > 1) {}

    RunningChild start_worker() const override {
        return spawn_child({"a keeper process", std::string_view(), false, true, {image_.fd()}},
                           [this] {
                               keeper_main(settings_, image_.inherited(keeper_image_fd),
                                           source_, texts_in_keepers_);
                           });
    }

    void check(const WorkerReport& report) const override {
        if (report.sandbox_failed)
            throw SandboxError(*report.sandbox_failed +
                               " (--no-sandbox runs the plug-in unconfined)");
        if (report.load_failed) throw LoadError(*report.load_failed);
        if (report.keeper_failed)
            throw BatchError("a keeper process cannot go on: " + *report.keeper_failed);
    }

    std::string line(const Job& job) const override {
        std::optional<InstanceResult> result;
        if (job.report.result && !job.report.unreadable) result = read_result(*job.report.result);
        if (result && result->index == job.index) return format_(*result);
        // The keeper died on it, or said something no keeper says: kaz's own part failed.
        InstanceResult failed;
        failed.index = job.index;
        SolveOutcome& outcome = failed.outcome.emplace();
        outcome.plugin_sha256 = image_.sha256();
        if (!job.wait_status)
            outcome.error = "the keeper process's report could not be read";
        else if (WIFSIGNALED(*job.wait_status))
            outcome.error = "the keeper process was killed by " +
                            signal_description(WTERMSIG(*job.wait_status));
        else
            outcome.error = "the keeper process ended with exit code " +
                            std::to_string(WEXITSTATUS(*job.wait_status));
        return format_(failed);
    }

private:
    const SolveSettings& settings_;
    const PluginImage& image_;
    InstanceSource& source_;
    const ResultFormatter& format_;
    bool texts_in_keepers_;
};

}  // namespace

BatchRun run_solve_batch(const BatchIndices& indices, unsigned jobs, const SolveSettings& settings,
                         InstanceSource& source, const ResultFormatter& format,
                         BatchListener& listener) {
    PluginImage image = PluginImage::open(settings.plugin);
    SolveJobs kind(settings, image, source, format, jobs);
    keep_freed_memory();
    return run_pool(indices, jobs, kind, listener);
}

}  // namespace kaz_host
