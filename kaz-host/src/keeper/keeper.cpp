#include "keeper.hpp"

#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <system_error>

#include "handover.hpp"
#include "judge.hpp"
#include "plugin_process.hpp"

namespace kaz_host::detail {
namespace {

namespace knapsack = kaz_challenges::knapsack;

void send(FrameKind kind, const ReportWriter& payload) {
    send_to_parent(child_report_fd, payload.frame(kind));
}

void send_text(FrameKind kind, std::string_view text) {
    ReportWriter payload;
    payload.text(text);
    send(kind, payload);
}

// Blocks up to kept_block_bytes (glibc's largest threshold for serving a block from a mapping
// of its own) come from the heap, and its top is not trimmed below kept_heap_bytes.
constexpr int kept_block_bytes = 32 << 20;
constexpr int kept_heap_bytes = 1 << 30;

// The largest instance sent to a process started before it (about 1000 items): a larger
// one's memory file would cost more than starting its process when it is made.
constexpr std::size_t sent_instance_bytes = std::size_t{4} << 20;

constexpr const char* too_large_message =
    "there is not enough memory for this instance (one of n items takes about 4*n*n bytes)";

template <typename T>
void optional_field(ReportWriter& out, const std::optional<T>& value, auto&& write) {
    out.byte(value.has_value());
    if (value) write(*value);
}

template <typename T>
std::optional<T> read_optional(ReportReader& in, auto&& read) {
    if (in.byte() == 0) return std::nullopt;
    return read();
}

void write_outcome(ReportWriter& out, const SolveOutcome& o) {
    out.byte(static_cast<std::uint8_t>(o.status));
    optional_field(out, o.items, [&](const std::vector<std::uint64_t>& items) {
        out.word(items.size());
        for (std::uint64_t item : items) out.word(item);
    });
    optional_field(out, o.evaluation, [&](const knapsack::Evaluation& e) {
        optional_field(out, e.value, [&](std::uint32_t v) { out.word(v); });
        out.text(e.error);
    });
    optional_field(out, o.solution_text, [&](const std::string& t) { out.text(t); });
    out.text(o.error);
    out.word(o.error_bytes);
    optional_field(out, o.before, [&](const MeterReading& r) { out.reading(r); });
    optional_field(out, o.after, [&](const MeterReading& r) { out.reading(r); });
    optional_field(out, o.runtime_signature, [&](std::uint64_t s) { out.word(s); });
    out.text(o.child_stdout);
    out.word(o.child_stdout_bytes);
    out.text(o.child_stderr);
    out.word(o.child_stderr_bytes);
    optional_field(out, o.plugin_sha256, [&](const std::string& t) { out.text(t); });
    out.word(o.protections.size());
    for (const std::string& name : o.protections) out.text(name);
    out.real(o.wall_seconds);
}

SolveOutcome read_outcome(ReportReader& in) {
    SolveOutcome o;
    o.status = static_cast<SolveStatus>(in.byte());
    o.items = read_optional<std::vector<std::uint64_t>>(in, [&] {
        std::vector<std::uint64_t> items(std::min<std::uint64_t>(in.word(), max_frame_bytes / 8));
        for (std::uint64_t& item : items) item = in.word();
        return items;
    });
    o.evaluation = read_optional<knapsack::Evaluation>(in, [&] {
        knapsack::Evaluation e;
        e.value = read_optional<std::uint32_t>(in, [&] { return std::uint32_t(in.word()); });
        e.error = in.text();
        return e;
    });
    o.solution_text = read_optional<std::string>(in, [&] { return in.text(); });
    o.error = in.text();
    o.error_bytes = in.word();
    o.before = read_optional<MeterReading>(in, [&] { return in.reading(); });
    o.after = read_optional<MeterReading>(in, [&] { return in.reading(); });
    o.runtime_signature = read_optional<std::uint64_t>(in, [&] { return in.word(); });
    o.child_stdout = in.text();
    o.child_stdout_bytes = in.word();
    o.child_stderr = in.text();
    o.child_stderr_bytes = in.word();
    o.plugin_sha256 = read_optional<std::string>(in, [&] { return in.text(); });
    for (std::uint64_t i = 0, count = in.word(); i < count && in.ok(); ++i)
        o.protections.push_back(in.text());
    o.wall_seconds = in.real();
    return o;
}

// The instance of `index` and what names it, or why it cannot be had.
struct Prepared {
    nlohmann::ordered_json identity;
    const knapsack::Challenge* challenge = nullptr;
    std::string problem_status;
    std::string problem;
};

Prepared prepare(InstanceSource& source, std::uint64_t index) {
    Prepared p;
    auto refuse = [&](std::string status, std::string why) {
        p.problem_status = std::move(status);
        p.problem = std::move(why);
    };
    try {
        p.challenge = &source.instance(index, p.identity);
    } catch (const InstanceError& e) {
        refuse(e.status, e.what());
    } catch (const std::bad_alloc&) {
        refuse("too_large", too_large_message);
    } catch (const std::length_error&) {
        refuse("too_large", too_large_message);
    } catch (const std::exception& e) {
        refuse("crashed", std::string("the instance could not be prepared: ") + e.what());
    } catch (...) {
        refuse("crashed", "the instance could not be prepared");
    }
    return p;
}

// `inherited`: the instance the process inherits; else the room for one to be handed over.
PluginTask solve_task(const SolveSettings& settings, const knapsack::Challenge* inherited,
                      std::size_t instance_bytes = 0) {
    PluginTask task;
    task.inherited = inherited;
    task.instance_bytes = instance_bytes;
    task.kind = PluginTask::Kind::solve;
    task.memory_limit = settings.memory_limit_bytes;
    task.fuel = settings.fuel;
    task.hyperparameters = settings.hyperparameters;
    return task;
}

// The outcome of a solve of `challenge` that came to `end`.
SolveOutcome outcome_of(const PluginEnd& end, const SolveSettings& settings,
                        const PluginImage& image, const knapsack::Challenge& challenge) {
    rethrow_setup_failure(end);
    SolveOutcome outcome = judge(end, settings.timeout_seconds);
    // Against this process's own copy, which the plug-in never had in reach.
    if (outcome.items) outcome.evaluation = challenge.evaluate_total_value({*outcome.items});
    outcome.plugin_sha256 = image.sha256();
    outcome.protections = end.report.protections.value_or(std::vector<std::string>());
    outcome.wall_seconds = std::chrono::duration<double>(end.elapsed).count();
    return outcome;
}

}  // namespace

SolveOutcome keep_solve(const SolveSettings& settings, const PluginImage& image,
                        const Confinement& confinement, const knapsack::Challenge& challenge) {
    PluginProcess process(solve_task(settings, &challenge), image, confinement, Captures());
    process.hand_over(nullptr, settings.timeout_seconds);
    return outcome_of(process.watch(), settings, image, challenge);
}

std::optional<std::uint64_t> next_command() {
    std::uint64_t index = 0;
    auto* bytes = reinterpret_cast<char*>(&index);
    std::size_t got = 0;
    while (got < sizeof index) {
        ssize_t n = read(keeper_command_fd, bytes + got, sizeof index - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return index;
}

void keep_freed_memory() {
    mallopt(M_MMAP_THRESHOLD, kept_block_bytes);
    mallopt(M_TRIM_THRESHOLD, kept_heap_bytes);
}

void keeper_main(const SolveSettings& settings, const PluginImage& image, InstanceSource& source,
                 bool solution_text) {
    keep_freed_memory();
    std::optional<Confinement> confinement;
    try {
        // Its plug-in processes share the namespace, made once here.
        bool lent = settings.sandbox.enabled && enter_network_namespace();
        confinement.emplace(Confinement::prepare(settings.sandbox, lent));
    } catch (const SandboxError& e) {
        send_text(FrameKind::sandbox_failed, e.what());
        _exit(0);
    }
    // While one instance solves, a process for the next is started, with room for one as
    // large, so that it confines itself and loads the plug-in meanwhile; the instance it gets
    // is sent in a memory file. Writing that file and mapping it cost time that grows with the
    // instance, while starting a process does not: a larger instance goes to a process started
    // once it is made, which inherits it. A process that reported is killed at once and
    // reaped after the next has reported.
    std::optional<PluginProcess> next;
    std::optional<PluginProcess> dying;
    // Where the system has no process for it now, the next is started when it is needed.
    auto start_next = [&](std::size_t bytes) {
        try {
            next.emplace(solve_task(settings, nullptr, bytes), image, *confinement, Captures());
        } catch (const std::system_error&) {
        }
    };
    // The one process this keeper must have. Where the system has none for it, the one that
    // last reported may still count against a limit until it is reaped. Failing that, the
    // instance is not the plug-in's failure: the batch stops, saying why.
    auto start_current = [&](std::optional<PluginProcess>& current,
                             const knapsack::Challenge& challenge) {
        for (int attempt = 0;; ++attempt) {
            try {
                current.emplace(solve_task(settings, &challenge), image, *confinement, Captures());
                return;
            } catch (const std::system_error& e) {
                if (attempt == 0 && dying) {
                    dying.reset();
                    continue;
                }
                std::string why = e.what();
                if (e.code() == std::errc::resource_unavailable_try_again)
                    why +=
                        " (this user may have as many processes as its limit allows, "
                        "ulimit -u; fewer --jobs need fewer)";
                send_text(FrameKind::keeper_failed, why);
                _exit(0);
            }
        }
    };
    while (std::optional<std::uint64_t> index = next_command()) {
        Prepared prepared = prepare(source, *index);
        ReportWriter result;
        result.word(*index);
        result.text(prepared.identity.dump(-1, ' ', false,
                                           nlohmann::ordered_json::error_handler_t::replace));
        result.byte(prepared.challenge == nullptr);
        if (prepared.challenge == nullptr) {
            result.text(prepared.problem_status);
            result.text(prepared.problem);
            send(FrameKind::result, result);
            continue;
        }
        const knapsack::Challenge& challenge = *prepared.challenge;
        std::optional<PluginProcess> current = std::move(next);
        next.reset();
        try {
            const std::size_t bytes = HandedOver::bytes_for(challenge);
            std::optional<HandedOver> handed;
            if (current && current->instance_room() >= bytes) {
                handed.emplace(challenge);
            } else {
                current.reset();
                start_current(current, challenge);
            }
            current->hand_over(handed ? &*handed : nullptr, settings.timeout_seconds);
            if (bytes <= sent_instance_bytes) start_next(bytes);
            SolveOutcome outcome = outcome_of(current->watch(), settings, image, challenge);
            if (solution_text && outcome.items)
                outcome.solution_text = knapsack::solution_to_text({*outcome.items});
            write_outcome(result, outcome);
        } catch (const LoadError& e) {
            send_text(FrameKind::load_failed, e.what());
            _exit(0);
        } catch (const SandboxError& e) {
            send_text(FrameKind::sandbox_failed, e.what());
            _exit(0);
        }
        send(FrameKind::result, result);
        // Killed already, reaped once the next is done.
        dying = std::move(current);
    }
    // Gone before this process is: none of them counts against a limit on processes after.
    next.reset();
    dying.reset();
    _exit(0);
}

std::optional<InstanceResult> read_result(std::string_view payload) {
    ReportReader in(payload);
    InstanceResult result;
    result.index = in.word();
    std::string identity = in.text();
    bool unprepared = in.byte() != 0;
    if (unprepared) {
        result.problem_status = in.text();
        result.problem = in.text();
    } else {
        result.outcome = read_outcome(in);
    }
    if (!in.complete()) return std::nullopt;
    try {
        result.identity = nlohmann::ordered_json::parse(identity);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    return result;
}

}  // namespace kaz_host::detail
