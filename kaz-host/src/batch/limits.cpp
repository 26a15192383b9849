// How many workers the system's limits allow, and the CPUs there are for them.
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include "kaz_host/batch.hpp"

namespace kaz_host {
namespace {

// Descriptors open in this process now.
unsigned open_descriptors() {
    unsigned count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
        return count > 0 ? count - 1 : 0;  // less the one that lists them
    }
    return 3;
}

// Tasks (processes and threads) of this real user now, as RLIMIT_NPROC counts them; none
// when /proc cannot tell.
std::optional<unsigned> tasks_of_this_user() {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return std::nullopt;
    const std::string uid = std::to_string(getuid());
    unsigned tasks = 0;
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
        std::string key, real, threads;
        bool mine = false;
        while (status >> key) {
            if (key == "Uid:") {
                status >> real;
                mine = real == uid;
            } else if (key == "Threads:") {
                status >> threads;
                break;
            }
            status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        }
        if (mine) tasks += threads.empty() ? 1 : static_cast<unsigned>(std::stoul(threads));
    }
    closedir(proc);
    return tasks;
}

// In this process, each worker holds its exit watch and its two pipe ends; starting one
// takes two more for a moment. Kept for this process's own: the stop pipe, the output and
// its lock, reading inputs.
constexpr rlim_t descriptors_per_worker = 3;
constexpr rlim_t descriptors_kept = 16;

}  // namespace

JobsAllowed jobs_within_limits(unsigned requested, unsigned processes_per_job) {
    JobsAllowed allowed{std::max(requested, 1u), ""};
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        rlim_t needed = open_descriptors() + descriptors_kept + descriptors_per_worker * requested;
        if (files.rlim_cur < needed && files.rlim_cur < files.rlim_max) {
            rlimit raised = files;
            raised.rlim_cur = std::min(needed, files.rlim_max);
            if (setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
        }
        if (files.rlim_cur < needed) {
            rlim_t spare = files.rlim_cur - std::min(files.rlim_cur,
                                                     open_descriptors() + descriptors_kept);
            allowed.jobs = static_cast<unsigned>(std::max<rlim_t>(spare / descriptors_per_worker, 1));
            allowed.why = "the open-file limit (RLIMIT_NOFILE) of " +
                          std::to_string(files.rlim_cur) + " allows " +
                          std::to_string(allowed.jobs);
        }
    }
    rlimit processes{};
    // Processes of root are not held to the limit.
    if (geteuid() != 0 && getrlimit(RLIMIT_NPROC, &processes) == 0 &&
        processes.rlim_cur != RLIM_INFINITY) {
        std::optional<unsigned> running = tasks_of_this_user();
        if (running) {
            rlim_t spare = processes.rlim_cur - std::min<rlim_t>(processes.rlim_cur, *running);
            rlim_t fit = spare / std::max(processes_per_job, 1u);
            if (fit < allowed.jobs) {
                allowed.jobs = static_cast<unsigned>(std::max<rlim_t>(fit, 1));
                allowed.why = "the limit on this user's processes (RLIMIT_NPROC) of " +
                              std::to_string(processes.rlim_cur) + ", with " +
                              std::to_string(*running) + " running, allows " +
                              std::to_string(allowed.jobs);
            }
        }
    }
    return allowed;
}

unsigned available_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace kaz_host
