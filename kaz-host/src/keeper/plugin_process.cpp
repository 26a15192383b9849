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
    const std::uint64_t words[out_of_memory_words] = {
        size, align, memory.held, memory.limit.has_value(), memory.limit.value_or(0),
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

[[noreturn]] void solve(const Plugin& plugin, const PluginTask& task) {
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
    OwnedError error = plugin.solve(*task.challenge, callback, text ? text->hand_over() : nullptr);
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

[[noreturn]] void plugin_process_main(const PluginTask& task, const PluginImage& image,
                                      const Confinement& confinement) {
    on_allocation_failure(report_out_of_memory, nullptr);
    std::vector<std::string> protections;
    try {
        protections = confinement.apply(task.memory_limit);
    } catch (const SandboxError& e) {
        send_text(FrameKind::sandbox_failed, e.what());
        _exit(0);
    }
    ReportWriter confined;
    confined.word(protections.size());
    for (const std::string& name : protections) confined.text(name);
    send(FrameKind::confined, confined);

    std::optional<Plugin> plugin;
    try {
        plugin.emplace(Plugin::load_image(plugin_fds::image, image.path(), image.sha256()));
    } catch (const LoadError& e) {
        send_text(FrameKind::load_failed, e.what());
        _exit(0);
    }
    // Mapped now: what the plug-in could do with the file, it can do with the mapping.
    close(plugin_fds::image);
    send(FrameKind::loaded, ReportWriter());
    switch (task.kind) {
        case PluginTask::Kind::load: finish(FrameKind::loaded, ReportWriter());
        case PluginTask::Kind::help:
            plugin->set_fuel(task.fuel);
            plugin->help();
            if (std::fflush(stdout) != 0) _exit(unwritten_help_exit_code);
            _exit(0);
        case PluginTask::Kind::solve: solve(*plugin, task);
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
        for (std::uint64_t i = 0; i < count && reader.ok(); ++i) ran.items->push_back(reader.word());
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

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// What a pipe still holds once its writer has ended, up to a bound.
constexpr std::size_t read_at_end = std::size_t{64} << 20;

// Reads what `fd` has (all of it once its writer is gone), into `sink`; resets it at its end.
template <typename Sink>
void drain(Fd& fd, bool to_end, Sink&& sink) {
    char buffer[65536];
    std::size_t taken = 0;
    while (fd.get() >= 0 && taken < read_at_end) {
        ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && !to_end) return;
        if (n <= 0) {
            fd.reset();
            return;
        }
        sink(std::string_view(buffer, static_cast<std::size_t>(n)));
        taken += static_cast<std::size_t>(n);
        if (!to_end) return;
    }
}

// Milliseconds from now to the deadline, rounded up so poll never wakes early; -1 for none.
int milliseconds_until(const std::optional<Deadline>& deadline) {
    if (!deadline) return -1;
    auto left = *deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, 1 << 30));
}

}  // namespace

PluginEnd run_plugin_process(const PluginTask& task, const PluginImage& image,
                             const Confinement& confinement,
                             std::optional<double> timeout_seconds, Captures captures) {
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot make a socket pair");
    Fd listener_socket(sockets[0]);
    Fd child_socket(sockets[1]);
    std::vector<int> passed = {child_socket.get(), image.fd()};
    if (confinement.ruleset() >= 0) passed.push_back(confinement.ruleset());

    PluginEnd end;
    end.captures = std::move(captures);
    const auto started = std::chrono::steady_clock::now();
    std::optional<Deadline> deadline;
    if (timeout_seconds) deadline = deadline_after(*timeout_seconds);
    RunningChild child = spawn_child(
        {"the plug-in process", std::nullopt, true, confinement.enabled(), std::move(passed)},
        [&] { plugin_process_main(task, image, confinement); });
    child_socket.reset();
    for (const Fd* fd : {&child.report, &child.out, &child.err, &listener_socket})
        set_nonblocking(fd->get());

    FrameReader frames;
    std::size_t report_bytes = 0;
    Fd listener;
    bool said_all = false;
    auto stop = [&] {
        if (end.elapsed == std::chrono::steady_clock::duration::zero())
            end.elapsed = std::chrono::steady_clock::now() - started;
        child.kill();
    };
    auto read_report = [&](bool to_end) {
        drain(child.report, to_end, [&](std::string_view bytes) {
            report_bytes += bytes.size();
            if (report_bytes > max_report_bytes) {
                end.report.unreadable = true;
                child.report.reset();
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
    auto read_out = [&](bool to_end) {
        drain(child.out, to_end, [&](std::string_view b) { end.captures.out.append(b); });
    };
    auto read_err = [&](bool to_end) {
        drain(child.err, to_end, [&](std::string_view b) { end.captures.err.append(b); });
    };

    while (true) {
        pollfd fds[6] = {{child.report.get(), POLLIN, 0},   {child.out.get(), POLLIN, 0},
                         {child.err.get(), POLLIN, 0},      {child.exited().get(), POLLIN, 0},
                         {listener_socket.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}};
        int ready = poll(fds, 6, milliseconds_until(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0)
            throw std::system_error(errno, std::generic_category(),
                                    "cannot wait for the plug-in process");
        if (ready == 0) {
            end.captures.killed_at_deadline = true;
            deadline.reset();
            stop();
            continue;
        }
        if (fds[4].revents != 0) {
            // The first message holds the listener; nothing else on the socket is heard.
            listener = receive_listener(listener_socket.get());
            listener_socket.reset();
        }
        if ((fds[5].revents & POLLIN) != 0) {
            end.blocked = blocked_call(listener.get());
            stop();
        }
        // Read, or hung up once the process is gone.
        if (fds[5].revents != 0) listener.reset();
        if (fds[0].revents != 0) read_report(false);
        if (fds[1].revents != 0) read_out(false);
        if (fds[2].revents != 0) read_err(false);
        if (said_all || end.report.unreadable) stop();
        if (fds[3].revents != 0) break;
    }
    if (end.elapsed == std::chrono::steady_clock::duration::zero())
        end.elapsed = std::chrono::steady_clock::now() - started;
    end.wait_status = child.end();
    // It has ended, and it started nothing: what its pipes hold is all there is.
    read_report(true);
    read_out(true);
    read_err(true);
    return end;
}

}  // namespace kaz_host::detail
