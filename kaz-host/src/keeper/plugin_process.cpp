#include "plugin_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <system_error>

#include "kaz_host/boundary.hpp"
#include "kaz_host/host_allocator.hpp"
#include "process/passing.hpp"

namespace kaz_host::detail {
namespace {

// --- in the plug-in process ------------------------------------------------------------------

void send(FrameKind kind, const ReportWriter& payload) {
    send_to_parent(plugin_fds::report, payload.frame(kind));
}

void send_text(FrameKind kind, std::string_view text) {
    ReportWriter payload;
    payload.text(text);
    send(kind, payload);
}

// The out_of_memory frame, built without the heap (the heap may be what failed).
constexpr std::size_t out_of_memory_words = 6;
constexpr std::size_t out_of_memory_frame_bytes =
    frame_header_bytes + out_of_memory_words * sizeof(std::uint64_t);

// The allocation-failure function: the request and the allocator's count go to the keeper,
// then the process ends with its own exit code.
[[noreturn]] void report_out_of_memory(void*, std::uint64_t size, std::uint64_t align) {
    PluginMemory memory = plugin_memory();
    char frame[out_of_memory_frame_bytes];
    const std::uint64_t length = out_of_memory_frame_bytes - sizeof(std::uint64_t);
    std::memcpy(frame, &length, sizeof length);
    frame[sizeof length] = static_cast<char>(FrameKind::out_of_memory);
    const std::uint64_t words[out_of_memory_words] = {size,
                                                      align,
                                                      memory.held,
                                                      memory.limit.has_value(),
                                                      memory.limit.value_or(0),
                                                      memory.refused_by_limit};
    std::memcpy(frame + frame_header_bytes, words, sizeof words);
    std::fflush(stdout);
    std::fflush(stderr);
    send_to_parent(plugin_fds::report, std::string_view(frame, sizeof frame));
    _exit(out_of_memory_exit_code);
}

// Output first: the keeper ends the process as soon as it has the report.
[[noreturn]] void finish(FrameKind kind, const ReportWriter& payload, int exit_code = 0) {
    std::fflush(stdout);
    std::fflush(stderr);
    send(kind, payload);
    _exit(exit_code);
}

[[noreturn]] void solve(const Plugin& plugin, const PluginTask& task,
                        const KazChallenge& challenge) {
    SolutionCollector collector;
    KazSaveSolution callback = collector.callback();
    count_plugin_memory(task.memory_limit);
    // The text's storage becomes the plug-in's, so it counts against the limit too.
    std::optional<OwnedText> text;
    if (task.hyperparameters) {
        try {
            text.emplace(*task.hyperparameters);
        } catch (const std::bad_alloc&) {
            kaz_host_alloc_error(task.hyperparameters->size(), 1);
        }
    }
    plugin.set_fuel(task.fuel);
    MeterReading before = plugin.read_meters();
    OwnedError error = plugin.solve(challenge, callback, text ? text->hand_over() : nullptr);
    MeterReading after = plugin.read_meters();

    ReportWriter report;
    report.reading(before);
    report.reading(after);
    report.byte(error != nullptr);
    if (error) {
        report.text(error_message(*error).substr(0, kept_error_bytes));
        report.word(error->len);
    }
    report.byte(collector.items().has_value());
    if (collector.items()) {
        report.word(collector.items()->size());
        for (std::uint64_t item : *collector.items()) report.word(item);
    }
    finish(FrameKind::ran, report);
}

// kaz's own part failed: what it says goes with the result, as the plug-in's standard error.
[[noreturn]] void kaz_failed(const char* why) {
    std::fprintf(stderr, "kaz host: %s\n", why);
    std::fflush(stderr);
    _exit(child_failed_exit_code);
}

// What the keeper hands over: 'I' with the instance's memory file, or 'G' for a task without.
constexpr char instance_tag = 'I';
constexpr char go_tag = 'G';

[[noreturn]] void plugin_process_main(const PluginTask& task, const PluginImage& image,
                                      const Confinement& confinement) {
    on_allocation_failure(report_out_of_memory, nullptr);
    std::vector<std::string> protections;
    try {
        protections = confinement.apply();
    } catch (const SandboxError& e) {
        send_text(FrameKind::sandbox_failed, e.what());
        _exit(0);
    }
    ReportWriter confined;
    confined.word(protections.size());
    for (const std::string& name : protections) confined.text(name);
    send(FrameKind::confined, confined);

    std::optional<InstanceRoom> room;
    std::optional<Plugin> plugin;
    try {
        room.emplace(task.instance_bytes);
        confinement.bound_address_space(task.memory_limit);
        plugin.emplace(Plugin::load_image(plugin_fds::image, image.path(), image.sha256()));
    } catch (const SandboxError& e) {
        send_text(FrameKind::sandbox_failed, e.what());
        _exit(0);
    } catch (const LoadError& e) {
        send_text(FrameKind::load_failed, e.what());
        _exit(0);
    } catch (const std::bad_alloc&) {
        kaz_failed("there is no room for the instance");
    }
    // Mapped now: what the plug-in could do with the file, it can do with the mapping.
    close(plugin_fds::image);
    send(FrameKind::loaded, ReportWriter());

    // Until the hand-over; a keeper that is gone ends the process.
    std::optional<Received> handed = receive_descriptor(plugin_fds::listener_socket, true);
    const bool comes = task.kind == PluginTask::Kind::solve && !task.inherited;
    if (!handed || handed->tag != (comes ? instance_tag : go_tag)) _exit(child_failed_exit_code);
    close(plugin_fds::listener_socket);
    std::optional<InstanceView> sent;
    std::optional<ChallengeView> inherited;
    try {
        if (task.kind == PluginTask::Kind::solve && task.inherited)
            inherited.emplace(*task.inherited);
        else if (task.kind == PluginTask::Kind::solve)
            sent.emplace(handed->fd.get(), *room);
    } catch (const std::exception& e) {
        kaz_failed(e.what());
    }
    handed->fd.reset();
    switch (task.kind) {
        case PluginTask::Kind::load: finish(FrameKind::loaded, ReportWriter());
        case PluginTask::Kind::help:
            plugin->set_fuel(task.fuel);
            plugin->help();
            if (std::fflush(stdout) != 0) _exit(unwritten_help_exit_code);
            _exit(0);
        case PluginTask::Kind::solve:
            solve(*plugin, task, inherited ? inherited->get() : sent->record());
    }
    _exit(child_failed_exit_code);
}

// --- in the keeper ---------------------------------------------------------------------------

std::optional<RanReport> read_ran(ReportReader& reader) {
    RanReport ran;
    ran.before = reader.reading();
    ran.after = reader.reading();
    if (reader.byte() != 0) {
        ran.error = reader.text();
        ran.error_bytes = reader.word();
    }
    if (reader.byte() != 0) {
        std::uint64_t count = reader.word();
        // No more items than the payload has words.
        if (!reader.ok() || count > max_frame_bytes / sizeof(std::uint64_t)) return std::nullopt;
        ran.items.emplace();
        for (std::uint64_t i = 0; i < count && reader.ok(); ++i)
            ran.items->push_back(reader.word());
    }
    if (!reader.complete()) return std::nullopt;
    return ran;
}

std::optional<OutOfMemoryReport> read_out_of_memory(ReportReader& reader) {
    OutOfMemoryReport oom;
    oom.size = reader.word();
    oom.align = reader.word();
    oom.held = reader.word();
    bool has_limit = reader.word() != 0;
    std::uint64_t limit = reader.word();
    if (has_limit) oom.limit = limit;
    oom.refused_by_limit = reader.word() != 0;
    if (!reader.complete()) return std::nullopt;
    return oom;
}

std::optional<std::vector<std::string>> read_protections(ReportReader& reader) {
    std::vector<std::string> names;
    std::uint64_t count = reader.word();
    for (std::uint64_t i = 0; i < count && reader.ok(); ++i) names.push_back(reader.text());
    if (!reader.complete()) return std::nullopt;
    return names;
}

// Files a frame in the one order a plug-in process sends them: confined (or sandbox_failed)
// first, then loaded (or load_failed), then ran or out_of_memory. Returns whether the process
// has said its last word.
bool file_frame(const FrameReader::Frame& frame, PluginReport& report) {
    ReportReader reader(frame.payload);
    auto refuse = [&] {
        report.unreadable = true;
        return true;
    };
    if (!report.protections) {
        if (frame.kind == FrameKind::sandbox_failed)
            return (report.sandbox_failed = read_text(reader)) ? true : refuse();
        if (frame.kind != FrameKind::confined || !(report.protections = read_protections(reader)))
            return refuse();
        return false;
    }
    if (frame.kind == FrameKind::out_of_memory)
        return (report.out_of_memory = read_out_of_memory(reader)) ? true : refuse();
    if (!report.loaded) {
        if (frame.kind == FrameKind::load_failed)
            return (report.load_failed = read_text(reader)) ? true : refuse();
        if (frame.kind != FrameKind::loaded || !reader.complete()) return refuse();
        report.loaded = true;
        return false;
    }
    // Loading only, the process says loaded again once it is done.
    if (frame.kind == FrameKind::loaded) return reader.complete() ? true : refuse();
    if (frame.kind != FrameKind::ran || !(report.ran = read_ran(reader))) return refuse();
    return true;
}

// What a pipe still holds once its writer has ended, up to a bound.
constexpr std::size_t read_at_end = std::size_t{64} << 20;

// Milliseconds from now to the deadline, rounded up so poll never wakes early; -1 for none.
int milliseconds_until(const std::optional<Deadline>& deadline) {
    if (!deadline) return -1;
    auto left = *deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, 1 << 30));
}

}  // namespace

PluginProcess::PluginProcess(const PluginTask& task, const PluginImage& image,
                             const Confinement& confinement, Captures captures) {
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot make a socket pair");
    socket_.reset(sockets[0]);
    Fd child_socket(sockets[1]);
    std::vector<int> passed = {child_socket.get(), image.fd()};
    if (confinement.ruleset() >= 0) passed.push_back(confinement.ruleset());
    end_.captures = std::move(captures);
    instance_room_ = task.instance_bytes;
    child_ = spawn_child(
        {"the plug-in process", std::nullopt, true, confinement.enabled(), std::move(passed)},
        [&] { plugin_process_main(task, image, confinement); });
    for (const Fd* fd : {&child_.report, &child_.out, &child_.err, &socket_}) set_nonblocking(*fd);
}

void PluginProcess::hand_over(const HandedOver* instance, std::optional<double> timeout_seconds) {
    handed_over_ = std::chrono::steady_clock::now();
    if (timeout_seconds) deadline_ = deadline_after(*timeout_seconds);
    // A process that is gone already is seen so as it is watched.
    [[maybe_unused]] int ignored = send_descriptor(socket_.get(), instance ? instance_tag : go_tag,
                                                   instance ? instance->fd() : -1);
}

PluginEnd PluginProcess::watch() {
    PluginEnd& end = end_;
    FrameReader frames;
    std::size_t report_bytes = 0;
    bool said_all = false;
    bool listener_came = false;
    auto stop = [&] {
        if (end.elapsed == std::chrono::steady_clock::duration::zero())
            end.elapsed = std::chrono::steady_clock::now() - handed_over_;
        child_.kill();
    };
    auto read_report = [&](Reading how) {
        drain(child_.report, how, read_at_end, [&](std::string_view bytes) {
            report_bytes += bytes.size();
            if (report_bytes > max_report_bytes) {
                end.report.unreadable = true;
                child_.report.reset();
                return;
            }
            frames.append(bytes);
        });
        while (!said_all && !end.report.unreadable) {
            std::optional<FrameReader::Frame> frame = frames.next();
            if (!frame) break;
            said_all = file_frame(*frame, end.report);
        }
        if (frames.broken()) end.report.unreadable = true;
    };
    auto read_out = [&](Reading how) {
        drain(child_.out, how, read_at_end,
              [&](std::string_view b) { end.captures.out.append(b); });
    };
    auto read_err = [&](Reading how) {
        drain(child_.err, how, read_at_end,
              [&](std::string_view b) { end.captures.err.append(b); });
    };

    bool exited = false;
    while (!said_all && !end.report.unreadable && !end.blocked && !exited) {
        // The socket only until the listener came: nothing else on it is heard.
        pollfd fds[6] = {{child_.report.get(), POLLIN, 0},
                         {child_.out.get(), POLLIN, 0},
                         {child_.err.get(), POLLIN, 0},
                         {child_.exited().get(), POLLIN, 0},
                         {listener_came ? -1 : socket_.get(), POLLIN, 0},
                         {listener_.get(), POLLIN, 0}};
        int ready = poll(fds, 6, milliseconds_until(deadline_));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0)
            throw std::system_error(errno, std::generic_category(),
                                    "cannot wait for the plug-in process");
        if (ready == 0) {
            end.captures.killed_at_deadline = true;
            deadline_.reset();
            stop();
            continue;
        }
        if (fds[4].revents != 0) {
            listener_came = true;
            if (std::optional<Received> got = receive_descriptor(socket_.get(), false);
                got && got->tag == listener_tag)
                listener_ = std::move(got->fd);
        }
        if ((fds[5].revents & POLLIN) != 0) {
            end.blocked = blocked_call(listener_.get());
            stop();
        }
        // Read, or hung up once the process is gone.
        if (fds[5].revents != 0) listener_.reset();
        if (fds[0].revents != 0) read_report(Reading::once);
        if (fds[1].revents != 0) read_out(Reading::once);
        if (fds[2].revents != 0) read_err(Reading::once);
        exited = fds[3].revents != 0;
    }
    stop();
    if (!said_all || end.report.unreadable || end.blocked) {
        // How it ended counts: wait for it, then what its pipes hold is all there is (it
        // started nothing).
        end.ended = true;
        end.wait_status = child_.end();
        read_report(Reading::to_end);
    }
    // What it wrote before its last word is in its pipes by now.
    const Reading rest = end.ended ? Reading::to_end : Reading::available;
    read_out(rest);
    read_err(rest);
    return std::move(end);
}

}  // namespace kaz_host::detail
