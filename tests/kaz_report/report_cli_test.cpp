/*
 * Runs the kaz executable as a child process and checks the HTML that its report command writes.
 * The Report suite first makes result files with kaz bench and kaz solve, then compares the page's
 * tables with figures worked out here from the same JSON lines, so the program's own arithmetic is
 * not reused. Other tests feed hand-written lines to check escaping, grouping and the refusal of
 * bad input. One test draws a page in Chromium and counts coloured pixels, and is skipped when no
 * picture can be had.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser.hpp"
#include "process.hpp"

namespace {

namespace fs = std::filesystem;
using kaz_host_test::Ran;
using nlohmann::json;

// Leaves the exit code to the caller, since several tests expect 2.
Ran kaz(std::vector<std::string> args) {
    args.insert(args.begin(), KAZ_EXE);
    return kaz_host_test::run(args);
}

// A file that cannot be opened gives an empty string and no error, so a search for text that must
// be absent would pass on it.
std::string read_file(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Keeps the order of the files and of their lines. Blank lines are skipped, while malformed JSON
// makes json::parse throw and so fails the test.
std::vector<json> lines_of(const std::vector<std::string>& files) {
    std::vector<json> lines;
    for (const std::string& file : files) {
        std::istringstream in(read_file(file));
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(json::parse(line));
    }
    return lines;
}

// The cells of each row of the table with this id, tags stripped and entities undone.
std::vector<std::vector<std::string>> table_rows(const std::string& page, const std::string& id,
                                                 const std::string& cell_tag = "td") {
    // The start tag must match exactly, with the id as its only attribute. If it is not found, the
    // second search starts at npos and finds nothing either, so both are checked before substr.
    auto start = page.find("<table id=\"" + id + "\">");
    auto end = page.find("</table>", start);
    if (start == std::string::npos || end == std::string::npos) return {};
    std::string table = page.substr(start, end - start);
    std::vector<std::vector<std::string>> rows;
    // A dot does not match line breaks in this regex grammar, hence [\s\S]; the lazy *? ends each
    // match at the nearest closing tag instead of the last one.
    std::regex row("<tr>([\\s\\S]*?)</tr>"), cell("<" + cell_tag + "[^>]*>([\\s\\S]*?)</" + cell_tag + ">");
    // The default-constructed iterator e marks the end for both this loop and the inner one.
    for (std::sregex_iterator r(table.begin(), table.end(), row), e; r != e; ++r) {
        std::string text = (*r)[1];
        std::vector<std::string> cells;
        for (std::sregex_iterator c(text.begin(), text.end(), cell); c != e; ++c) {
            std::string v = std::regex_replace((*c)[1].str(), std::regex("<[^>]*>"), "");
            v = std::regex_replace(v, std::regex("&lt;"), "<");
            v = std::regex_replace(v, std::regex("&gt;"), ">");
            v = std::regex_replace(v, std::regex("&quot;"), "\"");
            v = std::regex_replace(v, std::regex("&#39;"), "'");
            // The ampersand is undone last: a cell showing the text &lt; is stored as &amp;lt;,
            // and undoing &amp; first would turn it into a plain < in the next step.
            cells.push_back(std::regex_replace(v, std::regex("&amp;"), "&"));
        }
        // Drops rows that lack the wanted cell tag, so asking for td leaves out pure header rows
        // and asking for th leaves out pure data rows.
        if (!cells.empty()) rows.push_back(cells);
    }
    return rows;
}

// Figures of one plug-in's lines, computed here from the JSON.
struct Expected {
    std::size_t lines = 0;
    std::map<std::string, std::size_t> statuses;
    // Hold only the numbers present; lines with null add nothing, so either list can be shorter
    // than the line count.
    std::vector<std::int64_t> values, fuel;
};

// Groups by the first 12 digits of the plug-in's hash, the part the page shows in its plug-in
// names. Lines of one plug-in from different files therefore fall together. Each line must have
// all four keys read here, because operator[] on a const json object requires the key to exist.
std::map<std::string, Expected> expected_by_plugin(const std::vector<json>& lines) {
    std::map<std::string, Expected> out;
    for (const json& line : lines) {
        std::string key = line["plugin_sha256"].get<std::string>().substr(0, 12);
        Expected& e = out[key];
        ++e.lines;
        ++e.statuses[line["status"].get<std::string>()];
        if (line["value"].is_number()) e.values.push_back(line["value"].get<std::int64_t>());
        if (line["fuel_consumed"].is_number())
            e.fuel.push_back(line["fuel_consumed"].get<std::int64_t>());
    }
    return out;
}

// Expects mean, minimum and maximum in three neighbouring cells starting at index `at`. A failed
// ASSERT here leaves only this function, and the calling test goes on.
void expect_figures(const std::vector<std::string>& cells, std::size_t at,
                    const std::vector<std::int64_t>& list, const std::string& what) {
    ASSERT_FALSE(list.empty()) << what;
    long double sum = 0;
    for (std::int64_t v : list) sum += v;
    // The page rounds the mean to one decimal, which can move it by up to 0.05: 5/3 is shown as
    // 1.7, about 0.033 off. The extra 1e-9 absorbs floating-point error at exactly that limit.
    EXPECT_NEAR(std::stold(cells[at]), sum / list.size(), 0.05L + 1e-9L) << what << " mean";
    EXPECT_EQ(std::stoll(cells[at + 1]), *std::min_element(list.begin(), list.end())) << what;
    EXPECT_EQ(std::stoll(cells[at + 2]), *std::max_element(list.begin(), list.end())) << what;
}

// Result files made once for the suite: the native plug-in on two tracks (so n varies), a
// starved budget (out_of_fuel lines of the same plug-in), kaz solve output, the greedy plug-in
// on the same instances, and a literature run with best-known values.
class Report : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = kaz_host_test::scratch_path("report");
        // Clears what an interrupted earlier run may have left, since the teardown would not have
        // happened then.
        fs::remove_all(dir_);
        fs::create_directories(dir_ + "/qkp");
        for (const char* plugin : {"native", "greedy"}) {
            std::string out;
            // Two tracks with eight seeds each give 16 lines per plug-in. Both plug-ins get the
            // same arguments here, which is what lets the report pair their values.
            for (const char* track : {"num_items=40,density=25", "num_items=70,density=50"}) {
                std::vector<std::string> args = {"bench", "--track", track, "--seeds", "8"};
                // Without --plugin, bench uses its default plug-in, which is what the file called
                // native records.
                if (std::string(plugin) == "greedy") args.insert(args.end(), {"--plugin", GREEDY_PLUGIN});
                Ran ran = kaz(args);
                ASSERT_EQ(ran.exit_code, 0) << ran.err;
                out += ran.out;
            }
            // The temporary stream is closed at the end of this statement, so the file is complete
            // before any later kaz process reads it.
            std::ofstream(file(plugin)) << out;
        }
        // The small budget is there to produce out_of_fuel lines, and running out is still a
        // normal result with exit code 0.
        Ran starved = kaz({"bench", "--track", "num_items=40,density=25", "--seeds", "3",
                           "--fuel", "100000", "--out", file("starved")});
        ASSERT_EQ(starved.exit_code, 0) << starved.err;
        Ran solve = kaz({"solve", "--seed", std::string(64, '0'), "--track",
                         "num_items=40,density=25"});
        ASSERT_EQ(solve.exit_code, 0) << solve.err;
        std::ofstream(file("solve")) << solve.out;

        // Only these two instances are copied into the folder, so the literature run has a known,
        // small set that matches the rows of best.csv.
        for (const char* name : {"jeu_100_25_1.txt", "jeu_100_75_2.txt"})
            fs::copy_file(fs::path(QKP_DATA_DIR) / name, fs::path(dir_) / "qkp" / name);
        std::ofstream(dir_ + "/best.csv") << "instance,n,density_pct,best_known\n"
                                             "jeu_100_25_1,100,25,18558\n"
                                             "jeu_100_75_2,100,75,95074\n";
        Ran literature = kaz({"bench", "--instances", dir_ + "/qkp", "--best-known",
                              dir_ + "/best.csv", "--out", file("literature")});
        ASSERT_EQ(literature.exit_code, 0) << literature.err;
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static std::string file(const std::string& name) { return dir_ + "/" + name + ".jsonl"; }

    // The page of these result files; fails the test when kaz report does not write one.
    static std::string page(const std::vector<std::string>& names, const std::string& html) {
        // Failures are recorded with EXPECT, so the caller continues even when the report failed,
        // possibly with an empty page.
        std::vector<std::string> args = {"report"};
        for (const std::string& name : names) args.push_back(file(name));
        args.insert(args.end(), {"-o", dir_ + "/" + html});
        Ran ran = kaz(args);
        EXPECT_EQ(ran.exit_code, 0) << ran.err;
        // With -o the page goes to the file alone, and nothing may appear on standard output.
        EXPECT_EQ(ran.out, "");
        return read_file(dir_ + "/" + html);
    }

    static std::vector<std::string> paths(const std::vector<std::string>& names) {
        std::vector<std::string> out;
        for (const std::string& name : names) out.push_back(file(name));
        return out;
    }

    // Static because SetUpTestSuite fills it before any test object exists; every test of the
    // suite then shares the folder, so the names of files written there must not clash.
    static inline std::string dir_;
};

TEST_F(Report, SummaryTableHoldsTheFiguresOfTheLines) {
    const std::vector<std::string> names = {"native", "starved", "solve", "greedy"};
    std::string html = page(names, "summary.html");
    std::map<std::string, Expected> expected = expected_by_plugin(lines_of(paths(names)));
    // Four files but two plug-ins: native, starved and solve come from the default plug-in and
    // share its hash.
    ASSERT_EQ(expected.size(), 2u);

    // Header row 2 names the status columns, then value and fuel mean, min and max.
    std::vector<std::vector<std::string>> header = table_rows(html, "summary", "th");
    ASSERT_EQ(header.size(), 2u);
    // The last six header cells belong to the value and fuel figures, so whatever precedes them is
    // the list of statuses.
    std::vector<std::string> statuses(header[1].begin(), header[1].end() - 6);
    EXPECT_EQ(statuses, (std::vector<std::string>{"solved", "out_of_fuel"}));

    std::vector<std::vector<std::string>> rows = table_rows(html, "summary");
    ASSERT_EQ(rows.size(), expected.size());
    std::set<std::string> seen;
    for (const std::vector<std::string>& row : rows) {
        // A row has the plug-in's name, its line count, one cell per status and six figures: 2 + 2
        // + 6 = 10 cells.
        ASSERT_EQ(row.size(), 2 + statuses.size() + 6);
        // The name cell holds more than the hash, so the row is matched by finding the 12 digits
        // within it.
        auto it = std::find_if(expected.begin(), expected.end(), [&](const auto& e) {
            return row[0].find(e.first) != std::string::npos;
        });
        ASSERT_NE(it, expected.end()) << row[0];
        seen.insert(it->first);
        const Expected& e = it->second;
        EXPECT_EQ(std::stoul(row[1]), e.lines);
        for (std::size_t s = 0; s < statuses.size(); ++s) {
            // A status that this plug-in never had must be shown as 0; an empty cell would make
            // std::stoul throw.
            auto count = e.statuses.find(statuses[s]);
            EXPECT_EQ(std::stoul(row[2 + s]), count == e.statuses.end() ? 0 : count->second)
                << row[0] << " " << statuses[s];
        }
        // With two statuses the value figures start at cell 4 and the fuel figures at cell 7.
        expect_figures(row, 2 + statuses.size(), e.values, row[0] + " value");
        expect_figures(row, 5 + statuses.size(), e.fuel, row[0] + " fuel");
    }
    // Two rows matching the same plug-in would pass the checks above, but leave this set one
    // short.
    EXPECT_EQ(seen.size(), expected.size());
}

TEST_F(Report, GapTableHoldsTheGapsOfTheLines) {
    std::string html = page({"literature"}, "gaps.html");
    std::vector<json> lines = lines_of(paths({"literature"}));
    std::vector<std::vector<std::string>> rows = table_rows(html, "gaps");
    ASSERT_EQ(rows.size(), lines.size());  // one instance per n and density here
    for (const json& line : lines) {
        std::string n = std::to_string(line["num_items"].get<std::uint64_t>());
        auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) {
            // The density is compared as a number, so its formatting in the cell does not matter.
            return r[1] == n && std::stod(r[2]) == line["density_pct"].get<double>();
        });
        ASSERT_NE(row, rows.end()) << line.dump();
        EXPECT_EQ((*row)[3], "1");
        double gap = line["gap_pct"].get<double>();
        // The tolerance is half a unit of the fourth decimal. With a single instance in the row,
        // both figures equal that instance's own gap.
        EXPECT_NEAR(std::stod((*row)[4]), gap, 5e-5);
        EXPECT_NEAR(std::stod((*row)[5]), gap, 5e-5);
    }
    EXPECT_NE(html.find("aria-label=\"Gap per instance\""), std::string::npos);
}

TEST_F(Report, ChartsAppearWhereTheirFiguresVary) {
    std::string compared = page({"native", "greedy"}, "compared.html");
    for (const char* chart : {"Lines by status and plug-in", "Histogram of values",
                              "Fuel against n", "Fuel against wall time"})
        EXPECT_NE(compared.find("aria-label=\"" + std::string(chart) + "\""), std::string::npos)
            << chart;
    EXPECT_NE(compared.find("<h2>Paired values</h2>"), std::string::npos);
    // Two tracks times eight seeds, provided both plug-ins report a value for each instance.
    EXPECT_NE(compared.find("16 instances with a value from both"), std::string::npos);
    // Neither of these files was made with best-known values, so the gap section must be left out.
    EXPECT_EQ(compared.find("Gap to the best-known value"), std::string::npos);

    // One plug-in, one n: no paired values and a note instead of fuel against n.
    std::string alone = page({"literature"}, "alone.html");
    EXPECT_EQ(alone.find("Paired values"), std::string::npos);
    EXPECT_EQ(alone.find("aria-label=\"Fuel against n\""), std::string::npos);
    EXPECT_NE(alone.find("Every line has n (items) 100, so there is nothing to plot against it."),
              std::string::npos);
}

// Everything the page names that a browser could fetch: attributes that load, CSS that
// loads, and any scheme or protocol-relative address outside the SVG namespace name.
TEST_F(Report, PageNamesNoExternalAddress) {
    std::string html = page({"native", "greedy", "literature"}, "fetch.html");
    const std::string svg_namespace = " xmlns=\"http://www.w3.org/2000/svg\"";
    std::size_t svgs = 0;
    // Collects the page without the namespace attributes, which would otherwise trip the searches
    // for "http:" and "//" below. `from` marks the end of the last attribute cut out.
    std::string rest;
    std::size_t from = 0;
    for (std::size_t at = html.find(svg_namespace); at != std::string::npos;
         at = html.find(svg_namespace, from)) {
        // Only as the namespace attribute of an <svg> start tag.
        EXPECT_EQ(html.compare(html.rfind('<', at), 5, "<svg "), 0) << html.substr(at - 20, 80);
        rest += html.substr(from, at - from);
        from = at + svg_namespace.size();
        ++svgs;
    }
    rest += html.substr(from);
    // Guards against an empty or chartless page, on which the searches below would pass without
    // proving anything.
    EXPECT_GE(svgs, 5u);
    // HTML tag and attribute names ignore case, so the page is lowered first and SRC= is found as
    // well as src=.
    std::string lower = rest;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    for (const char* needle : {"http:", "https:", "//", "src=", "href=", "url(", "@import",
                               "<script", "<link", "<img", "<iframe", "<object", "<embed",
                               "xlink", "data:"})
        EXPECT_EQ(lower.find(needle), std::string::npos) << needle;
}

TEST_F(Report, TextsFromTheFilesAreEscaped) {
    // Written by hand because the markup must sit in the plug-in path and the instance name. The
    // line has no seed, track or plug-in hash, and the report must accept it all the same.
    std::ofstream(file("hostile"))
        << R"({"status":"solved","value":5,"fuel_consumed":9,"plugin":"/x/<script>alert(1)</script>.so","instance":"<b>i</b>","gap_pct":1.5,"num_items":3})"
        << "\n";
    std::string html = page({"hostile"}, "hostile.html");
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    // The absence of raw tags would also hold if the name were dropped, so its escaped form has to
    // be there.
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;.so"), std::string::npos);
}

// A comparison run of one plug-in file given twice: the lines differ only by plugin_index.
TEST_F(Report, LinesOfAComparisonAreGroupedByPluginIndex) {
    // Makes six lines, three seeds for each of two indexes, with the value 100 + seed + index.
    // Index 1 is thus ahead by one on every seed.
    std::string lines;
    for (int seed = 0; seed < 3; ++seed)
        for (int index = 0; index < 2; ++index)
            lines += "{\"index\":" + std::to_string(seed) + ",\"seed\":\"" +
                     std::string(63, '0') + std::to_string(seed) +
                     "\",\"track\":\"num_items=10,density=50\",\"status\":\"solved\",\"value\":" +
                     std::to_string(100 + seed + index) + ",\"fuel_consumed\":7,\"plugin\":\"/p/s.so\","
                     "\"plugin_index\":" + std::to_string(index) + ",\"plugin_sha256\":\"" +
                     std::string(64, 'a') + "\"}\n";
    std::ofstream(file("indexed")) << lines;
    std::string html = page({"indexed"}, "indexed.html");
    std::vector<std::vector<std::string>> rows = table_rows(html, "summary");
    ASSERT_EQ(rows.size(), 2u);
    // Path and hash are equal for both, so only the index in brackets tells the rows apart.
    EXPECT_EQ(rows[0][0], "[0] s.so (aaaaaaaaaaaa)");
    EXPECT_EQ(rows[1][0], "[1] s.so (aaaaaaaaaaaa)");
    EXPECT_EQ(rows[0][1], "3");
    // Only one status occurs, so the value mean follows the name, the line count and one status
    // cell, at index 3.
    EXPECT_EQ(rows[1][3], "102.0");  // values 101, 102, 103
    EXPECT_NE(html.find("3 instances with a value from both: [0] s.so (aaaaaaaaaaaa) higher on "
                        "0, [1] s.so (aaaaaaaaaaaa) higher on 3, equal on 0."),
              std::string::npos);
}

TEST_F(Report, ChromiumDrawsThePage) {
    // Called for the file it writes; the returned text is not needed.
    page({"native", "starved", "greedy", "literature"}, "drawn.html");
    kaz_report_test::Rendered rendered =
        kaz_report_test::render_with_chromium(dir_ + "/drawn.html", dir_ + "/drawn.png");
    // A missing browser, a failed start and an unreadable screenshot all skip the test, since none
    // of them says anything about the page.
    if (!rendered.picture) GTEST_SKIP() << "Chromium cannot start here: " << rendered.why_not;
    const kaz_report_test::Picture& picture = *rendered.picture;
    ASSERT_EQ(picture.width, 1200u);
    ASSERT_EQ(picture.height, 3000u);
    std::size_t all = std::size_t{picture.width} * picture.height;
    // Counts a pixel as inked when its channels average below 235, that is, when their sum is
    // below 705; white and very light backgrounds stay out.
    std::size_t inked = picture.pixels_where([](int r, int g, int b) { return r + g + b < 3 * 235; });
    // One fiftieth of 1200 x 3000 pixels is 72,000.
    EXPECT_GT(inked, all / 50) << "the screenshot is nearly blank";
    // The charts' own colours: the first and second plug-in's series.
    auto near = [](int r, int g, int b, int R, int G, int B) {
        // Allows each channel to be off by up to 23, so slightly blended shades still count: 0x72
        // is 114 and accepts 91 to 137.
        return std::abs(r - R) < 24 && std::abs(g - G) < 24 && std::abs(b - B) < 24;
    };
    EXPECT_GT(picture.pixels_where([&](int r, int g, int b) { return near(r, g, b, 0x00, 0x72, 0xb2); }),
              2000u);
    EXPECT_GT(picture.pixels_where([&](int r, int g, int b) { return near(r, g, b, 0xd5, 0x5e, 0x00); }),
              500u);
}

// One refused input. The name serves as file name and as test name, so it must be unique and use
// only letters, digits and underscores. The content "<folder>" and the name "missing" are markers
// that the test treats specially.
struct BadInput {
    const char* name;
    std::string content;  // of the file given; none for a missing file
    std::string message;  // after the file's path
};

class ReportRefuses : public testing::TestWithParam<BadInput> {};

TEST_P(ReportRefuses, ExitsTwoNamingFileAndLine) {
    const BadInput& bad = GetParam();
    std::string path = kaz_host_test::scratch_path(std::string(bad.name) + ".jsonl");
    std::string out = kaz_host_test::scratch_path(std::string(bad.name) + ".html");
    // Uses remove_all because the folder case leaves a directory at this path if an earlier run
    // was cut short.
    fs::remove_all(path);
    // An old page here would fail the final check that bad input writes none.
    fs::remove(out);
    if (bad.content == "<folder>")
        fs::create_directories(path);
    else if (bad.name != std::string("missing"))
        std::ofstream(path) << bad.content;
    Ran ran = kaz({"report", path, "-o", out});
    EXPECT_EQ(ran.exit_code, 2);
    // The path and the message are searched for as one string, so the message must follow the path
    // directly.
    EXPECT_NE(ran.err.find(path + bad.message), std::string::npos) << ran.err;
    EXPECT_FALSE(fs::exists(out)) << "no page from bad input";
    fs::remove_all(path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportRefuses,
    testing::Values(
        BadInput{"missing", "", ": No such file or directory"},
        BadInput{"folder", "<folder>", ": it is a folder"},
        BadInput{"not_json", "{\"status\":\"solved\"}\n\nnot json\n",
                 " line 3 is not a JSON object"},
        BadInput{"array", "[1,2]\n", " line 1 is not a JSON object"},
        BadInput{"no_status", "{\"value\":1}\n", " line 1 is not a result: it has no status"},
        BadInput{"value_text", "{\"status\":\"solved\",\"value\":\"12\"}\n",
                 " line 1 is not a result: its value is not a whole number or null"},
        BadInput{"fuel_fraction", "{\"status\":\"solved\",\"fuel_consumed\":1.5}\n",
                 " line 1 is not a result: its fuel_consumed is not a whole number or null"},
        BadInput{"bad_track", "{\"status\":\"solved\",\"seed\":\"00\",\"track\":\"n=1\"}\n",
                 " line 1 is not a result: its track cannot be read"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportErrors, EmptyFilesAndUnwritablePages) {
    std::string empty = kaz_host_test::scratch_path("empty.jsonl");
    // A blank line is not an error in itself; the refusal comes from finding no result in any of
    // the files.
    std::ofstream(empty) << "\n";
    Ran ran = kaz({"report", empty});
    EXPECT_EQ(ran.exit_code, 2);
    EXPECT_NE(ran.err.find("no result lines in the files given"), std::string::npos) << ran.err;
    // Replaces the content with the least a result needs, a status alone, so that the next failure
    // can come only from the output path.
    std::ofstream(empty) << "{\"status\":\"solved\"}\n";
    ran = kaz({"report", empty, "-o", "/nonexistent-folder/r.html"});
    EXPECT_EQ(ran.exit_code, 2);
    EXPECT_NE(ran.err.find("cannot write /nonexistent-folder/r.html: No such file or directory"),
              std::string::npos)
        << ran.err;
    ran = kaz({"report", empty});  // to stdout
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    // rfind with position 0 can match only at the start, so this tests that the output begins with
    // the doctype.
    EXPECT_EQ(ran.out.rfind("<!DOCTYPE html>", 0), 0u);
    fs::remove(empty);
}

}  // namespace
