#include "child_report.hpp"

namespace kaz_host::detail {

ChildReport read_report(std::string_view bytes, std::optional<std::string>& plugin_sha256) {
    ReportReader reader(bytes);
    auto kind = static_cast<ReportKind>(reader.byte());
    if (!reader.ok()) return {};
    if (kind == ReportKind::loaded) {
        std::string digest = reader.text();
        if (!reader.ok()) return {};
        plugin_sha256 = std::move(digest);
        kind = static_cast<ReportKind>(reader.byte());
        if (!reader.ok()) return {};
    }
    if (kind == ReportKind::load_failed) {
        LoadFailedReport failed{reader.text()};
        if (reader.complete()) return failed;
    } else if (kind == ReportKind::ran) {
        RanReport ran;
        ran.before = reader.reading();
        ran.after = reader.reading();
        if (reader.byte() != 0) ran.error = reader.text();
        if (reader.byte() != 0) {
            ran.items.emplace();
            std::uint64_t count = reader.word();
            for (std::uint64_t i = 0; i < count && reader.ok(); ++i)
                ran.items->push_back(reader.word());
        }
        if (reader.complete()) return ran;
    } else if (kind == ReportKind::out_of_memory) {
        OutOfMemoryReport oom;
        oom.size = reader.word();
        oom.align = reader.word();
        oom.held = reader.word();
        bool has_limit = reader.word() != 0;
        std::uint64_t limit = reader.word();
        if (has_limit) oom.limit = limit;
        oom.refused_by_limit = reader.word() != 0;
        if (reader.complete()) return oom;
    }
    return {};
}

}  // namespace kaz_host::detail
