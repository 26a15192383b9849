/*
 * Reads back the output file of an earlier bench run, checks that each whole line belongs to the
 * run being resumed, and works out which indices still have to be solved. keep_lines parses and
 * checks line by line, records the (index, plug-in) pair in KeptLines::done and hands the line on;
 * missing_indices then filters a batch by that set. The caller's descriptor is left at the end of
 * the file, so that new lines follow the kept ones.
 */
#include "resume.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "inputs.hpp"
#include "run_identity.hpp"

namespace kaz_tool {

using json = nlohmann::json;

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// getline's buffer, freed however the reading ends.
struct LineBuffer {
    char* data = nullptr;
    std::size_t capacity = 0;
    LineBuffer() = default;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer() { std::free(data); }
};

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : ", ") + part;
    return out;
}

}  // namespace

KeptLines keep_lines(int fd, const std::string& path, const ResumedRun& run,
                     const std::function<void(const json&)>& keep) {
    auto cannot = [&path](const char* what) {
        return UsageError("--resume: cannot " + std::string(what) + " --out " + path + ": " +
                          std::strerror(errno));
    };
    // The stream gets a descriptor of its own, because fclose closes the one it holds while the
    // caller goes on using `fd`. Both share one file offset.
    int copy = dup(fd);
    if (copy < 0) throw cannot("read");
    std::unique_ptr<std::FILE, FileCloser> file(fdopen(copy, "r"));
    if (!file) {
        // A failed fdopen takes no ownership, so the copy is closed by hand.
        close(copy);
        throw cannot("read");
    }
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) throw cannot("read");

    KeptLines kept;
    std::map<std::pair<std::uint64_t, std::size_t>, std::uint64_t> line_of;
    std::uint64_t whole_bytes = 0;
    std::uint64_t number = 0;
    LineBuffer buffer;
    for (ssize_t length; (length = getline(&buffer.data, &buffer.capacity, file.get())) > 0;) {
        std::string_view text(buffer.data, static_cast<std::size_t>(length));
        // Only the last line can lack its line feed. It is not parsed, and whole_bytes stays the
        // length of the lines before it: after lines of 100 and 120 bytes and a tail of 30, the
        // file is cut to 220.
        if (!text.ends_with('\n')) {
            kept.torn_bytes = text.size();
            break;
        }
        ++number;
        whole_bytes += text.size();
        std::string where = "--resume: line " + std::to_string(number) + " of " + path;
        // With exceptions turned off, broken JSON gives a discarded value, so that the message
        // below can name the line.
        json line = json::parse(text, nullptr, false);
        if (line.is_discarded() || !line.is_object() || !line.contains("index") ||
            !line["index"].is_number_unsigned())
            throw UsageError(where + " is not a kaz bench line; give a file that kaz bench "
                             "wrote, or --overwrite to start again");
        if (!line.contains("run"))
            throw UsageError(where + " names no run (written by an older kaz bench); give "
                             "--overwrite to start again, or another file");
        const std::uint64_t index = line["index"].get<std::uint64_t>();
        // A line without plugin_index counts as plug-in 0.
        const json plugin_field = line.value("plugin_index", json(0u));
        if (!plugin_field.is_number_unsigned())
            throw UsageError(where + " has a plugin_index that is not an index; it is not a kaz "
                             "bench line");
        const std::size_t plugin = plugin_field.get<std::size_t>();
        if (line["run"] != run.digest) {
            std::vector<std::string> differences =
                run_field_differences(line, run.expected(index, plugin));
            throw UsageError(where + " is of another run (the file's against this run's: " +
                             (differences.empty() ? "other instances or plug-ins"
                                                  : joined(differences)) +
                             "); give the options of that run, or another file");
        }
        if (line.value("shard", json()) != run.shard)
            throw UsageError(where + " is of shard " + line.value("shard", json()).dump() +
                             ", not " + run.shard.dump() + "; give that --shard, or another file");
        if (index >= run.total || index % run.part.count != run.part.shard ||
            plugin >= run.plugins)
            throw UsageError(where + " has index " + std::to_string(index) +
                             (run.plugins > 1 ? " of plug-in " + std::to_string(plugin) : "") +
                             ", which this run does not have; it is not a line kaz bench wrote");
        auto [at, fresh] = line_of.emplace(std::make_pair(index, plugin), number);
        if (!fresh)
            throw UsageError(where + " repeats index " + std::to_string(index) +
                             (run.plugins > 1 ? " of plug-in " + std::to_string(plugin) : "") +
                             " of line " + std::to_string(at->second) +
                             "; keep one of them, or give another file");
        kept.done.insert({index, plugin});
        // The lines after this one are still unchecked, so `keep` may already have been given
        // lines when this function throws.
        keep(line);
    }
    // getline returns -1 at the end of the file and on an error alike. A read error must end here,
    // before the file is cut.
    if (std::ferror(file.get())) throw cannot("read");
    if (kept.torn_bytes > 0 && ftruncate(fd, static_cast<off_t>(whole_bytes)) != 0)
        throw cannot("cut the unfinished last line off");
    // Reading moved the offset that `fd` shares with the copy.
    if (lseek(fd, 0, SEEK_END) < 0) throw cannot("append to");
    return kept;
}

kaz_host::BatchIndices missing_indices(const kaz_host::BatchIndices& indices,
                                       const KeptLines& kept, std::size_t plugin_index) {
    // `chosen` starts as an empty list, not an absent one, and stays empty when nothing is
    // missing. The indices keep the order of the batch.
    kaz_host::BatchIndices missing{indices.total, indices.shard, std::vector<std::uint64_t>()};
    for (std::uint64_t position = 0; position < indices.size(); ++position) {
        std::uint64_t index = indices.at(position);
        if (!kept.done.contains({index, plugin_index})) missing.chosen->push_back(index);
    }
    return missing;
}

}  // namespace kaz_tool
