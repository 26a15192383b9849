/*
 * Runs the built kaz program end to end and checks the HTML report, its CSV and its error
 * messages. The main fixture makes result files once with kaz bench and kaz solve; tests turn some
 * of them, or lines they write themselves, into a page and compare it with figures worked out here
 * from the JSON. Static checks read the markup through small regex and search helpers. The browser
 * tests load the page in Chromium, with added scripts that leave their findings in data attributes
 * of the dumped document, and skip when Chromium gives no result.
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
#include "kaz_report/table_script.hpp"
#include "process.hpp"

namespace {

namespace fs = std::filesystem;
using kaz_host_test::Ran;
using nlohmann::json;

// Takes the arguments alone and puts the program's path in front. The result carries the exit code
// and both output streams.
Ran kaz(std::vector<std::string> args) {
    args.insert(args.begin(), KAZ_EXE);
    return kaz_host_test::run(args);
}

// A file that cannot be opened reads as an empty string, without an error. A missing page
// therefore shows up in the checks on its content.
std::string read_file(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Reads the files in the order given and skips blank lines. A malformed line makes json::parse
// throw, which fails the test that called this.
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
    // The regex locates just the opening tag; the table's end is found by plain search. An unknown
    // id or an unclosed table gives no rows, which some tests use to show that a table is absent.
    std::smatch open;
    if (!std::regex_search(page, open, std::regex("<table[^>]* id=\"" + id + "\"[^>]*>")))
        return {};
    auto start = static_cast<std::size_t>(open.position(0));
    auto end = page.find("</table>", start);
    if (start == std::string::npos || end == std::string::npos) return {};
    std::string table = page.substr(start, end - start);
    std::vector<std::vector<std::string>> rows;
    // Uses [\s\S] because a dot does not match line breaks in this regex dialect, and a lazy
    // repeat so that one match stops at the nearest closing tag. Rows are matched as a bare <tr>,
    // so a row tag with attributes would not be found.
    std::regex row("<tr>([\\s\\S]*?)</tr>"),
        cell("<" + cell_tag + "[^>]*>([\\s\\S]*?)</" + cell_tag + ">");
    for (std::sregex_iterator r(table.begin(), table.end(), row), e; r != e; ++r) {
        std::string text = (*r)[1];
        std::vector<std::string> cells;
        for (std::sregex_iterator c(text.begin(), text.end(), cell); c != e; ++c) {
            // Tags are stripped before entities are undone, or a decoded "<b>" that belongs to the
            // text would be removed as markup. The ampersand comes last for a similar reason:
            // "&amp;lt;" must end as "&lt;", not as "<".
            std::string v = std::regex_replace((*c)[1].str(), std::regex("<[^>]*>"), "");
            v = std::regex_replace(v, std::regex("&lt;"), "<");
            v = std::regex_replace(v, std::regex("&gt;"), ">");
            v = std::regex_replace(v, std::regex("&quot;"), "\"");
            v = std::regex_replace(v, std::regex("&#39;"), "'");
            cells.push_back(std::regex_replace(v, std::regex("&amp;"), "&"));
        }
        // Rows without a cell of the wanted kind are dropped, so asking for td leaves out pure
        // header rows and asking for th leaves out rows made up of td cells.
        if (!cells.empty()) rows.push_back(cells);
    }
    return rows;
}

// Figures of one plug-in's lines, computed here from the JSON.
struct Expected {
    std::size_t lines = 0;
    std::map<std::string, std::size_t> statuses;
    std::vector<std::int64_t> values, fuel;
};

std::map<std::string, Expected> expected_by_plugin(const std::vector<json>& lines) {
    std::map<std::string, Expected> out;
    for (const json& line : lines) {
        // The first 12 digits of the digest are the part that the page shows in its plug-in
        // labels, so this key can be searched for in a table row. Indexing a const json requires
        // the key to exist, so the lines passed in need all the fields read here.
        std::string key = line["plugin_sha256"].get<std::string>().substr(0, 12);
        Expected& e = out[key];
        ++e.lines;
        ++e.statuses[line["status"].get<std::string>()];
        // A null value or fuel still counts as a line and a status, but must stay out of the mean,
        // minimum and maximum.
        if (line["value"].is_number()) e.values.push_back(line["value"].get<std::int64_t>());
        if (line["fuel_consumed"].is_number())
            e.fuel.push_back(line["fuel_consumed"].get<std::int64_t>());
    }
    return out;
}

// Expects mean, minimum and maximum in three neighbouring cells starting at the given position.
void expect_figures(const std::vector<std::string>& cells, std::size_t at,
                    const std::vector<std::int64_t>& list, const std::string& what) {
    ASSERT_FALSE(list.empty()) << what;
    long double sum = 0;
    for (std::int64_t v : list) sum += v;
    // The page prints the mean with one decimal, so it may differ from the exact one by half a
    // unit, 0.05. The extra 1e-9 absorbs floating-point error when the mean falls right on that
    // edge. Minimum and maximum are whole numbers and must match exactly.
    EXPECT_NEAR(std::stold(cells[at]), sum / list.size(), 0.05L + 1e-9L) << what << " mean";
    EXPECT_EQ(std::stoll(cells[at + 1]), *std::min_element(list.begin(), list.end())) << what;
    EXPECT_EQ(std::stoll(cells[at + 2]), *std::max_element(list.begin(), list.end())) << what;
}

// Result files made once for the suite: the native plug-in on two tracks (so n varies), a
// starved budget (out_of_fuel lines of the same plug-in), kaz solve output, the greedy plug-in
// on the same instances, and a literature run with best-known values.
class Report : public testing::Test {
protected:
    // GoogleTest calls this once before the first test of the suite, so the slow bench runs are
    // shared. Each of the two plug-in files ends up with 2 tracks * 8 seeds = 16 lines, a number
    // that later tests count on.
    static void SetUpTestSuite() {
        dir_ = kaz_host_test::scratch_path("report");
        fs::remove_all(dir_);
        fs::create_directories(dir_ + "/qkp");
        for (const char* plugin : {"native", "greedy"}) {
            std::string out;
            for (const char* track : {"num_items=40,density=25", "num_items=70,density=50"}) {
                std::vector<std::string> args = {"bench", "--track", track, "--seeds", "8"};
                // Without --plugin the bench runs the native plug-in, so the option is added for
                // the greedy one alone.
                if (std::string(plugin) == "greedy")
                    args.insert(args.end(), {"--plugin", GREEDY_PLUGIN});
                Ran ran = kaz(args);
                ASSERT_EQ(ran.exit_code, 0) << ran.err;
                out += ran.out;
            }
            // The temporary stream is destroyed at the end of the statement, which flushes and
            // closes the file before a later command reads it. The same pattern is used for the
            // other files written in these tests.
            std::ofstream(file(plugin)) << out;
        }
        // The low fuel limit makes runs end as out_of_fuel. These lines carry the native plug-in's
        // digest, so in the summary they join its row and do not form one of their own.
        Ran starved = kaz({"bench", "--track", "num_items=40,density=25", "--seeds", "3", "--fuel",
                           "100000", "--out", file("starved")});
        ASSERT_EQ(starved.exit_code, 0) << starved.err;
        Ran solve =
            kaz({"solve", "--seed", std::string(64, '0'), "--track", "num_items=40,density=25"});
        ASSERT_EQ(solve.exit_code, 0) << solve.err;
        std::ofstream(file("solve")) << solve.out;

        for (const char* name : {"jeu_100_25_1.txt", "jeu_100_75_2.txt"})
            fs::copy_file(fs::path(QKP_DATA_DIR) / name, fs::path(dir_) / "qkp" / name);
        // The instance column holds the file names without their .txt ending. Both instances have
        // 100 items and differ in density, which gives the gap table two groups and leaves nothing
        // to plot against n.
        std::ofstream(dir_ + "/best.csv") << "instance,n,density_pct,best_known\n"
                                             "jeu_100_25_1,100,25,18558\n"
                                             "jeu_100_75_2,100,75,95074\n";
        Ran literature = kaz({"bench", "--instances", dir_ + "/qkp", "--best-known",
                              dir_ + "/best.csv", "--out", file("literature")});
        ASSERT_EQ(literature.exit_code, 0) << literature.err;
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    // Turns a short name into a path in the suite's folder. Tests that write their own lines use
    // it too and share that folder, so their names must not collide with the files made at set-up.
    static std::string file(const std::string& name) { return dir_ + "/" + name + ".jsonl"; }

    // The page of these result files; fails the test when kaz report does not write one.
    static std::string page(const std::vector<std::string>& names, const std::string& html) {
        std::vector<std::string> args = {"report"};
        for (const std::string& name : names) args.push_back(file(name));
        args.insert(args.end(), {"-o", dir_ + "/" + html});
        // With -o the page goes to the file and nothing may appear on standard output.
        Ran ran = kaz(args);
        EXPECT_EQ(ran.exit_code, 0) << ran.err;
        EXPECT_EQ(ran.out, "");
        return read_file(dir_ + "/" + html);
    }

    static std::vector<std::string> paths(const std::vector<std::string>& names) {
        std::vector<std::string> out;
        for (const std::string& name : names) out.push_back(file(name));
        return out;
    }

    // Filled in at set-up, since the scratch path is asked for at run time. It must be set before
    // file() or page() is used.
    static inline std::string dir_;
};

TEST_F(Report, SummaryTableHoldsTheFiguresOfTheLines) {
    const std::vector<std::string> names = {"native", "starved", "solve", "greedy"};
    std::string html = page(names, "summary.html");
    std::map<std::string, Expected> expected = expected_by_plugin(lines_of(paths(names)));
    // Four files but two digests: native, starved and solve all come from the same plug-in, so
    // their lines have to be merged into one row.
    ASSERT_EQ(expected.size(), 2u);

    // Header row 2 names the status columns, then value and fuel mean, min and max.
    std::vector<std::vector<std::string>> header = table_rows(html, "summary", "th");
    ASSERT_EQ(header.size(), 2u);
    // The last six header cells are mean, minimum and maximum of value and then of fuel. What
    // stands before them are the statuses.
    std::vector<std::string> statuses(header[1].begin(), header[1].end() - 6);
    EXPECT_EQ(statuses, (std::vector<std::string>{"solved", "out_of_fuel"}));

    std::vector<std::vector<std::string>> rows = table_rows(html, "summary");
    ASSERT_EQ(rows.size(), expected.size());
    std::set<std::string> seen;
    for (const std::vector<std::string>& row : rows) {
        // A label, the line count, one cell per status and six figures: with two statuses that
        // makes 10 cells, values from index 4 and fuel from index 7.
        ASSERT_EQ(row.size(), 2 + statuses.size() + 6);
        auto it = std::find_if(expected.begin(), expected.end(), [&](const auto& e) {
            return row[0].find(e.first) != std::string::npos;
        });
        ASSERT_NE(it, expected.end()) << row[0];
        // Together with the row count, this shows that each plug-in has a row of its own; two rows
        // matching the same digest would leave the set too small.
        seen.insert(it->first);
        const Expected& e = it->second;
        EXPECT_EQ(std::stoul(row[1]), e.lines);
        for (std::size_t s = 0; s < statuses.size(); ++s) {
            auto count = e.statuses.find(statuses[s]);
            // A status that this plug-in did not have must be printed as 0, not left empty.
            EXPECT_EQ(std::stoul(row[2 + s]), count == e.statuses.end() ? 0 : count->second)
                << row[0] << " " << statuses[s];
        }
        expect_figures(row, 2 + statuses.size(), e.values, row[0] + " value");
        expect_figures(row, 5 + statuses.size(), e.fuel, row[0] + " fuel");
    }
    EXPECT_EQ(seen.size(), expected.size());
}

TEST_F(Report, GapTableHoldsTheGapsOfTheLines) {
    std::string html = page({"literature"}, "gaps.html");
    std::vector<json> lines = lines_of(paths({"literature"}));
    std::vector<std::vector<std::string>> rows = table_rows(html, "s1-gaps");
    ASSERT_EQ(rows.size(), lines.size() + 1);  // one instance per n and density here, then all
    for (const json& line : lines) {
        std::string n = std::to_string(line["num_items"].get<std::uint64_t>());
        // The test on n comes first because the closing "all" row has an empty density cell, on
        // which std::stod would throw.
        auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) {
            return r[0] == n && std::stod(r[1]) == line["density_pct"].get<double>();
        });
        ASSERT_NE(row, rows.end()) << line.dump();
        EXPECT_EQ((*row)[2], "1");
        double gap = line["gap_pct"].get<double>();
        // The table prints four decimals, so half a unit is 5e-5. With one instance in the group,
        // the mean and the worst gap are the same number.
        EXPECT_NEAR(std::stod((*row)[3]), gap, 5e-5);
        EXPECT_NEAR(std::stod((*row)[4]), gap, 5e-5);
    }
    EXPECT_EQ(rows.back()[0], "all");
    EXPECT_EQ(rows.back()[2], std::to_string(lines.size()));
    EXPECT_NE(html.find("aria-label=\"Distribution of gaps\""), std::string::npos);
}

// A group of several instances: its worst gap is the largest, and the plug-ins stand side by
// side, each with its own count.
TEST_F(Report, GapTableSetsPluginsSideBySide) {
    std::string lines;
    // The first plug-in's mean is (1.5 + 4.25 + 0.5) / 3 = 2.0833 and its worst is 4.25; the
    // second's is (0 + 0.125 + 2) / 3 = 0.7083 with a worst of 2. All instances share one n and
    // density, so the "all" row repeats the same figures.
    const double gaps[2][3] = {{1.5, 4.25, 0.5}, {0, 0.125, 2}};
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < 3; ++i)
            lines += "{\"status\":\"solved\",\"value\":90,\"fuel_consumed\":9,\"plugin\":\"/p/" +
                     std::string(p == 0 ? "a" : "b") + ".so\",\"plugin_sha256\":\"" +
                     std::string(64, p == 0 ? 'a' : 'b') + "\",\"challenge_file\":\"/q/i" +
                     std::to_string(i) + ".txt\",\"challenge_sha256\":\"" + std::string(63, 'c') +
                     std::to_string(i) + "\",\"num_items\":100,\"density_pct\":25,\"gap_pct\":" +
                     std::to_string(gaps[p][i]) + "}\n";
    std::ofstream(file("group")) << lines;
    std::string html = page({"group"}, "group.html");
    std::vector<std::vector<std::string>> header = table_rows(html, "s1-gaps", "th");
    ASSERT_EQ(header.size(), 2u);
    EXPECT_EQ(header[0], (std::vector<std::string>{"n", "density %", "a.so (aaaaaaaaaaaa)",
                                                   "b.so (bbbbbbbbbbbb)"}));
    std::vector<std::vector<std::string>> rows = table_rows(html, "s1-gaps");
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                        {"100", "25", "3", "2.0833", "4.2500", "3", "0.7083", "2.0000"},
                        {"all", "", "3", "2.0833", "4.2500", "3", "0.7083", "2.0000"}}));
}

// The marks of each chart, by the series they belong to: aria-label -> data-series -> marks.
// Found by plain search: std::regex recurses per character and overflows the stack on a chart
// of thousands of points.
std::map<std::string, std::map<std::string, std::size_t>> marks_by_chart(const std::string& html) {
    // Charts with the same label are added up in one entry, so with several sources a count covers
    // the whole page. Indexing by label creates the entry even when no mark follows, which lets a
    // caller tell an empty chart from an absent one.
    std::map<std::string, std::map<std::string, std::size_t>> charts;
    const std::string label = "aria-label=\"", group = "<g class=\"series\" data-series=\"";
    for (auto svg = html.find("<svg "); svg != std::string::npos;
         svg = html.find("<svg ", svg + 1)) {
        auto end = html.find("</svg>", svg);
        auto at = html.find(label, svg) + label.size();
        auto& series = charts[html.substr(at, html.find('"', at) - at)];
        // A failed search returns npos, the largest value, so comparing with the end of the chart
        // also ends the loop when no group is left. The inner loop relies on the same property.
        for (auto g = html.find(group, svg); g < end; g = html.find(group, g + 1)) {
            auto number = g + group.size();
            std::string which = html.substr(number, html.find('"', number) - number);
            auto close = html.find("</g>", g);
            // Marks are counted between a group's start and its closing tag. Axes or legend shapes
            // drawn outside these groups do not enter the result.
            for (const char* mark : {"<circle ", "<rect ", "<path "})
                for (auto m = html.find(mark, g); m < close; m = html.find(mark, m + 1))
                    ++series[which];
        }
    }
    return charts;
}

// Uses three choices of files to make a figure vary or stay constant, and checks for a chart in
// one case and for its absence or a sentence in the other.
TEST_F(Report, ChartsAppearWhereTheirFiguresVary) {
    std::string compared = page({"native", "greedy"}, "compared.html");
    auto charts = marks_by_chart(compared);
    // Every chart of a comparison draws both plug-ins, but the difference from the first.
    for (const char* chart :
         {"Histogram of values", "Fuel against n", "Fuel against wall time", "Distribution of gaps",
          "Performance profile over fuel", "Performance profile over wall time"}) {
        ASSERT_TRUE(charts.count(chart)) << chart;
        EXPECT_GT(charts[chart]["0"], 0u) << chart;
        EXPECT_GT(charts[chart]["1"], 0u) << chart;
    }
    std::string difference = "Value difference of libkaz_greedy_plugin.so";
    // The label is compared by its beginning, because more text follows the plug-in's name.
    auto drawn = std::find_if(charts.begin(), charts.end(),
                              [&](const auto& c) { return c.first.rfind(difference, 0) == 0; });
    ASSERT_NE(drawn, charts.end());
    // The difference chart belongs to the second plug-in, number 1. Its marks are summed over both
    // track sections: 2 * 8 = 16.
    EXPECT_EQ(drawn->second["1"], 16u) << "one point per instance of the two tracks";
    EXPECT_NE(compared.find("<h3>Paired differences</h3>"), std::string::npos);
    // Pairing is done per track, so each section speaks of its own 8 instances and not of 16.
    EXPECT_NE(compared.find("8 instances with a value from both"), std::string::npos);
    // These bench runs had no best-known values, so the heading must not promise a gap to them,
    // although a gap chart is drawn.
    EXPECT_EQ(compared.find("Gap to the best-known value"), std::string::npos);
    // One status is a line of text, several a chart.
    EXPECT_NE(compared.find("<p id=\"status\">Every line (32) has status solved.</p>"),
              std::string::npos);
    EXPECT_FALSE(charts.count("Lines by status and plug-in"));
    std::string starved = page({"native", "starved"}, "starved.html");
    EXPECT_NE(starved.find("aria-label=\"Lines by status and plug-in\""), std::string::npos);

    // One plug-in, one n: no comparison and a note instead of fuel against n.
    std::string alone = page({"literature"}, "alone.html");
    EXPECT_EQ(alone.find("Paired differences"), std::string::npos);
    EXPECT_EQ(alone.find("id=\"comparison\""), std::string::npos);
    EXPECT_EQ(alone.find("aria-label=\"Fuel against n\""), std::string::npos);
    EXPECT_NE(alone.find("Every line has n (items) 100, so there is nothing to plot against it."),
              std::string::npos);
}

// The page's one script, which the policy allows by its digest; "" when the page has none.
std::string page_script(const std::string& html) {
    // The offset 8 is the length of "<script>". The tag is matched without attributes, so an
    // attribute added to it would make this return nothing.
    auto start = html.find("<script>"), end = html.find("</script>");
    if (start == std::string::npos || end == std::string::npos) return "";
    return html.substr(start + 8, end - start - 8);
}

// Everything the page names that a browser could fetch: attributes that load, CSS that
// loads, and any scheme or protocol-relative address outside the SVG namespace name; the one
// script, inline, runs only by its digest and itself names nothing to fetch.
TEST_F(Report, PageNamesNoExternalAddress) {
    std::string html = page({"native", "greedy", "literature"}, "fetch.html");
    std::string script = page_script(html);
    ASSERT_FALSE(script.empty());
    EXPECT_NE(html.find("script-src 'sha256-"), std::string::npos);
    EXPECT_EQ(html.find("unsafe-eval"), std::string::npos);
    // The text "style-src " is 10 characters long, so the first 'unsafe-inline' must stand
    // directly behind it and not behind script-src.
    EXPECT_EQ(html.find("'unsafe-inline'"), html.find("style-src 'unsafe-inline'") + 10)
        << "inline styles only, not inline scripts";
    // The script gets a stricter list than the page: not just addresses but also calls that could
    // load, evaluate or navigate.
    for (const char* needle : {"fetch", "XMLHttpRequest", "import", "src", "http", "WebSocket",
                               "eval", "innerHTML", "location", "sendBeacon", "open("})
        EXPECT_EQ(script.find(needle), std::string::npos) << needle;
    // Cuts the script's text out, as it has been checked separately. The empty tags stay behind
    // and are counted further down.
    html.replace(html.find(script), script.size(), "");
    const std::string svg_namespace = " xmlns=\"http://www.w3.org/2000/svg\"";
    std::size_t svgs = 0;
    std::string rest;
    std::size_t from = 0;
    // Copies the page into rest without the namespace attributes, whose address would otherwise
    // match "http:" and "//". Each one must sit in an <svg> start tag, so the exemption cannot
    // cover an address somewhere else.
    for (std::size_t at = html.find(svg_namespace); at != std::string::npos;
         at = html.find(svg_namespace, from)) {
        // Only as the namespace attribute of an <svg> start tag.
        EXPECT_EQ(html.compare(html.rfind('<', at), 5, "<svg "), 0) << html.substr(at - 20, 80);
        rest += html.substr(from, at - from);
        from = at + svg_namespace.size();
        ++svgs;
    }
    rest += html.substr(from);
    EXPECT_GE(svgs, 5u);
    std::string lower = rest;
    // HTML names are case-insensitive, so the search runs on lower-case text and would also find
    // "SRC=".
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // Links go only to the page's own sections.
    lower = std::regex_replace(lower, std::regex("<a href=\"#s[0-9]+\">"), "<a>");
    // When the first "<script" and the last "<script>" are at the same position there is exactly
    // one such tag, and it has no attributes.
    EXPECT_EQ(lower.find("<script"), lower.rfind("<script>")) << "one script only";
    for (const char* needle : {"http:", "https:", "//", "src=", "href=", "url(", "@import", "<link",
                               "<img", "<iframe", "<object", "<embed", "xlink", "data:"})
        EXPECT_EQ(lower.find(needle), std::string::npos) << needle;
}

TEST_F(Report, TextsFromTheFilesAreEscaped) {
    // Markup is planted in the plug-in path and in the instance name, two texts that reach the
    // page from the input. The unescaped forms must be absent and the escaped plug-in name
    // present.
    std::ofstream(file("hostile"))
        << R"({"status":"solved","value":5,"fuel_consumed":9,"plugin":"/x/<script>alert(1)</script>.so","instance":"<b>i</b>","gap_pct":1.5,"num_items":3})"
        << "\n";
    std::string html = page({"hostile"}, "hostile.html");
    EXPECT_EQ(html.find("<script"), html.rfind("<script>")) << "the page's own script only";
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;.so"), std::string::npos);
}

// A comparison run of one plug-in file given twice: the lines differ only by plugin_index.
TEST_F(Report, LinesOfAComparisonAreGroupedByPluginIndex) {
    // Path and digest are equal on purpose, which leaves plugin_index as the one field to group
    // by. Values are 100 + seed + index: 100, 101, 102 for the first and 101, 102, 103 for the
    // second, whose mean is 102.0 and which is higher on all three seeds.
    std::string lines;
    for (int seed = 0; seed < 3; ++seed)
        for (int index = 0; index < 2; ++index)
            lines += "{\"index\":" + std::to_string(seed) + ",\"seed\":\"" + std::string(63, '0') +
                     std::to_string(seed) +
                     "\",\"track\":\"num_items=10,density=50\",\"status\":\"solved\",\"value\":" +
                     std::to_string(100 + seed + index) +
                     ",\"fuel_consumed\":7,\"plugin\":\"/p/s.so\","
                     "\"plugin_index\":" +
                     std::to_string(index) + ",\"plugin_sha256\":\"" + std::string(64, 'a') +
                     "\"}\n";
    std::ofstream(file("indexed")) << lines;
    std::string html = page({"indexed"}, "indexed.html");
    std::vector<std::vector<std::string>> rows = table_rows(html, "summary");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "[0] s.so (aaaaaaaaaaaa)");
    EXPECT_EQ(rows[1][0], "[1] s.so (aaaaaaaaaaaa)");
    EXPECT_EQ(rows[0][1], "3");
    EXPECT_EQ(rows[1][3], "102.0");  // values 101, 102, 103
    EXPECT_NE(html.find("3 instances with a value from both: [1] s.so (aaaaaaaaaaaa) higher on 3, "
                        "lower on 0, equal on 0."),
              std::string::npos);
}

// Lines of kaz bench runs: (run, instances, index, plugin_index or -1 for none).
struct BenchLine {
    const char* run;
    int instances, index, plugin;
};
struct CoverageCase {
    const char* name;
    // Lines are given in the order in which they are written, so a case can also check that order
    // does not matter.
    std::vector<BenchLine> lines;
    std::vector<std::string> warnings;  // the page's, in order
};

// Lets GoogleTest print a failing case by its name instead of dumping the bytes of the struct.
void PrintTo(const CoverageCase& c, std::ostream* os) { *os << c.name; }

// Inherits the static set-up and tear-down as well, so GoogleTest makes the result files again for
// this suite and removes them afterwards.
class ReportCoverage : public Report, public testing::WithParamInterface<CoverageCase> {};

TEST_P(ReportCoverage, AnIncompleteRunIsSaidAtTheTop) {
    std::string lines;
    for (const BenchLine& l : GetParam().lines) {
        // The digest's letter follows the plug-in: index 0 and -1 give "a", index 1 gives "b". The
        // seed's last digit is the index, so a repeated index means the same instance again.
        json line = {{"index", l.index},
                     {"run", l.run},
                     {"shard", nullptr},
                     {"instances", l.instances},
                     {"seed", std::string(63, '0') + std::to_string(l.index)},
                     {"track", "num_items=10,density=50"},
                     {"status", "solved"},
                     {"value", 5},
                     {"fuel_consumed", 7},
                     {"plugin", "/p/s.so"},
                     {"plugin_sha256", std::string(64, 'a' + std::max(l.plugin, 0))}};
        // The field is left out entirely for -1, because its mere presence marks a line as part of
        // a comparison.
        if (l.plugin >= 0) line["plugin_index"] = l.plugin;
        lines += line.dump() + "\n";
    }
    std::ofstream(file("coverage")) << lines;
    std::string html = page({"coverage"}, "coverage.html");
    std::vector<std::string> warnings;
    std::regex warning("<p class=\"warning\">([\\s\\S]*?)</p>");
    // The code tags are removed so that the cases can state the plain sentence. Comparing the
    // whole list also catches a surplus warning and a wrong order.
    for (std::sregex_iterator it(html.begin(), html.end(), warning), end; it != end; ++it)
        warnings.push_back(std::regex_replace((*it)[1].str(), std::regex("</?code>"), ""));
    EXPECT_EQ(warnings, GetParam().warnings);
}

// The ending shared by all the expected warnings, joined to the differing first part in each case.
const std::string missing_named =
    ". What follows is drawn from those alone; kaz merge --allow-incomplete names the missing "
    "indices.";

// Completeness depends on distinct indices within range, not on the number of lines: indices 0, 2,
// 2 of 3 cover two instances, and 0, 5 of 2 cover one. In a comparison each instance needs a line
// per plug-in, so 3 lines are short of 2 * 2 = 4. Lines of plugin_index 0 alone still imply a
// second plug-in, whose lines are then missing.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReportCoverage,
    testing::Values(
        CoverageCase{"whole_runs", {{"r1", 2, 1, -1}, {"r1", 2, 0, -1}, {"r2", 1, 0, -1}}, {}},
        CoverageCase{
            "a_doubled_line_fills_no_hole",
            {{"r1", 3, 0, -1}, {"r1", 3, 2, -1}, {"r1", 3, 2, -1}, {"r2", 1, 0, -1}},
            {"Run r1 is incomplete: the files hold lines of 2 of its 3 instances" + missing_named}},
        CoverageCase{
            "an_index_beyond_the_run_fills_no_hole",
            {{"r1", 2, 0, -1}, {"r1", 2, 5, -1}},
            {"Run r1 is incomplete: the files hold lines of 1 of its 2 instances" + missing_named}},
        CoverageCase{"a_comparison_needs_every_plugin",
                     {{"r1", 2, 0, 0}, {"r1", 2, 1, 0}, {"r1", 2, 0, 1}},
                     {"Run r1 is incomplete: the files hold 3 lines of its 2 instances \u00d7 2 "
                      "plug-ins" +
                      missing_named}},
        CoverageCase{"a_comparison_of_which_one_plugin_is_read",
                     {{"r1", 2, 0, 0}, {"r1", 2, 1, 0}},
                     {"Run r1 is incomplete: the files hold 2 lines of its 2 instances \u00d7 2 "
                      "plug-ins" +
                      missing_named}},
        CoverageCase{"a_whole_comparison", {{"r1", 1, 0, 1}, {"r1", 1, 0, 0}}, {}}),
    [](const testing::TestParamInfo<CoverageCase>& info) { return info.param.name; });

// The figures of a comparison as kaz bench prints them, read from its text.
struct PrintedComparison {
    // Kept as text, so that the comparison with the page's cells also covers rounding, signs and
    // the percent sign.
    std::string wins, ties, losses, valued, mean, low, high, fuel, wall;
};

// Uses EXPECT and not ASSERT, since GoogleTest's ASSERT macros return without a value and cannot
// be used in a function that returns one. After a failed match the fields are empty and the
// caller's comparison fails too.
PrintedComparison printed_comparison(const std::string& text) {
    std::smatch m;
    PrintedComparison c;
    EXPECT_TRUE(
        std::regex_search(text, m, std::regex("value: (\\d+) wins, (\\d+) ties, (\\d+) losses")))
        << text;
    c.wins = m[1], c.ties = m[2], c.losses = m[3];
    EXPECT_TRUE(std::regex_search(
        text, m,
        std::regex("relative value difference: mean (\\S+ %), 95 % interval (\\S+ %) to "
                   "(\\S+ %) \\(bootstrap of the (\\d+) instances")))
        << text;
    c.mean = m[1], c.low = m[2], c.high = m[3], c.valued = m[4];
    EXPECT_TRUE(std::regex_search(text, m, std::regex("fuel: (\\S+)x, wall time: (\\S+)x")))
        << text;
    c.fuel = m[1], c.wall = m[2];
    return c;
}

// A two-plug-in literature comparison: the page's figures and gap table are the text's.
TEST_F(Report, ComparisonFiguresAreTheTextSummarys) {
    std::string out = dir_ + "/compared_literature.jsonl";
    // The same plug-in file is given twice, so the report has to tell the two apart by something
    // other than path and digest. The figures to compare with are in the bench's standard error.
    Ran bench =
        kaz({"bench", "--instances", dir_ + "/qkp", "--best-known", dir_ + "/best.csv", "--plugin",
             GREEDY_PLUGIN, "--plugin", GREEDY_PLUGIN, "--hyperparameters", "{}", "--out", out});
    ASSERT_EQ(bench.exit_code, 0) << bench.err;
    Ran report = kaz({"report", out, "-o", dir_ + "/compared_literature.html"});
    ASSERT_EQ(report.exit_code, 0) << report.err;
    std::string html = read_file(dir_ + "/compared_literature.html");
    PrintedComparison c = printed_comparison(bench.err);
    std::vector<std::vector<std::string>> rows = table_rows(html, "comparison");
    ASSERT_EQ(rows.size(), 1u);
    // The two label cells are compared with themselves, which leaves them open while still fixing
    // the row at 12 cells.
    EXPECT_EQ(rows[0], (std::vector<std::string>{rows[0][0], rows[0][1], "all sources", c.wins,
                                                 c.ties, c.losses, c.valued, c.mean, c.low, c.high,
                                                 c.fuel, c.wall}));
    // The gap table's mean / worst by plug-in, row by row as the text has them.
    std::vector<std::vector<std::string>> gaps = table_rows(html, "s1-gaps");
    ASSERT_EQ(gaps.size(), 3u);
    for (const std::vector<std::string>& row : gaps) {
        // Rebuilds the text's right-aligned columns: an n of "100" gets five spaces in front to
        // fill a width of 8. The subtraction is unsigned, so a cell longer than 8 characters would
        // wrap around and make the string constructor throw.
        std::string printed = "  " + std::string(8 - row[0].size(), ' ') + row[0] + " " +
                              std::string(8 - row[1].size(), ' ') + row[1];
        EXPECT_NE(bench.err.find(printed), std::string::npos) << printed;
        // After n and density, each plug-in takes three cells: count, mean and worst. The first
        // pair is therefore at 3 and 4, the second at 6 and 7.
        std::string figures = row[3] + " / " + row[4];
        std::string other = row[6] + " / " + row[7];
        // The search starts at the table's heading, because the same n and density could be
        // printed earlier in the text. If the heading is missing the search yields npos, and the
        // assertion below reports it.
        auto line = bench.err.find(printed, bench.err.find("mean / worst by plug-in"));
        ASSERT_NE(line, std::string::npos) << bench.err;
        std::string text = bench.err.substr(line, bench.err.find('\n', line) - line);
        // The text pads its numbers for alignment, so the spaces around each slash are reduced to
        // one before comparing.
        text = std::regex_replace(text, std::regex(" +/ *"), " / ");
        EXPECT_NE(text.find(figures), std::string::npos) << text << " | " << figures;
        EXPECT_NE(text.find(other), std::string::npos) << text << " | " << other;
    }
    // What the run recorded, at the top.
    std::vector<std::vector<std::string>> settings = table_rows(html, "settings");
    EXPECT_NE(std::find(settings.begin(), settings.end(),
                        std::vector<std::string>{"hyperparameters", "\"{}\""}),
              settings.end());
}

// Lines of several sources, one section each; a crash's reason is in its row.
TEST_F(Report, EachSourceHasItsSectionAndErrorsTheirRow) {
    // Value and fuel are null and there is no digest: what a plug-in that died leaves behind. The
    // line names the first track, so it belongs to that section and opens no section of its own.
    std::ofstream(file("crash"))
        << R"({"status":"crashed","value":null,"fuel_consumed":null,"error":"killed by signal SIGABRT","plugin":"/p/c.so","seed":")"
        << std::string(64, '1') << R"(","track":"num_items=40,density=25"})"
        << "\n";
    std::string html = page({"native", "literature", "crash"}, "sources.html");
    for (const std::string& title :
         std::vector<std::string>{"track num_items=40,density=25", "track num_items=70,density=50",
                                  "folder " + dir_ + "/qkp"})
        EXPECT_NE(html.find(">" + title + "</h2>"), std::string::npos) << title;
    EXPECT_EQ(marks_by_chart(html).count("Histogram of values"), 1u);
    std::size_t histograms = 0;
    // The helper merges charts of the same label, so it cannot tell one histogram from three.
    // Counting the label itself gives one for each of the two tracks and one for the folder.
    for (auto at = html.find("aria-label=\"Histogram of values\""); at != std::string::npos;
         at = html.find("aria-label=\"Histogram of values\"", at + 1))
        ++histograms;
    EXPECT_EQ(histograms, 3u) << "values are drawn per source, not lumped";
    // Each source's own summary: here 8 seeds of the native plug-in, and the crash.
    std::vector<std::vector<std::string>> summary = table_rows(html, "s1-summary");
    ASSERT_EQ(summary.size(), 2u);
    EXPECT_EQ(summary[0][0].rfind("libkaz_native_knapsack.so (", 0), 0u) << summary[0][0];
    EXPECT_EQ(std::vector<std::string>(summary[0].begin() + 1, summary[0].begin() + 4),
              (std::vector<std::string>{"8", "8", "0"}));
    // Without values or fuel all six figures are dashes and not zeros. The label is the bare file
    // name, as the line has no digest to add.
    EXPECT_EQ(summary[1],
              (std::vector<std::string>{"c.so", "1", "0", "1", "-", "-", "-", "-", "-", "-"}));
    std::vector<std::vector<std::string>> rows = table_rows(html, "s1-instances");
    // Looks for the error text in any cell, which keeps the check independent of the column's
    // position.
    auto crashed = std::find_if(rows.begin(), rows.end(), [](const auto& r) {
        return std::find(r.begin(), r.end(), "killed by signal SIGABRT") != r.end();
    });
    ASSERT_NE(crashed, rows.end());
    EXPECT_NE(std::find(crashed->begin(), crashed->end(), "crashed"), crashed->end());
    // It shares no instance with the first plug-in: no row of empty figures, a note instead.
    EXPECT_TRUE(table_rows(html, "comparison").empty());
    EXPECT_NE(html.find("c.so ran no instance that libkaz_native_knapsack.so"), std::string::npos);
}

// The CSV holds the tables' rows; the page links to it by an address that stays a file's.
TEST_F(Report, CsvHoldsTheRowsAndThePageLinksToIt) {
    // The name combines characters that need different treatment: in the link they are
    // percent-encoded, in the visible text they are escaped as HTML. The leading "./" matters
    // because a colon in the first part of a relative address could be read as the end of a
    // scheme.
    std::string csv = dir_ + "/rows <&>:x.csv";
    Ran ran =
        kaz({"report", file("native"), file("greedy"), "-o", dir_ + "/csv.html", "--csv", csv});
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    std::string html = read_file(dir_ + "/csv.html");
    EXPECT_NE(
        html.find("<a href=\"./rows%20%3C%26%3E%3Ax.csv\" download>rows &lt;&amp;&gt;:x.csv</a>"),
        std::string::npos);
    std::istringstream text(read_file(csv));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    // Two files of 16 lines each make 32 rows. The CSV ends its lines with CR LF, and as getline
    // removes just the LF, the header compared below still ends in "\r".
    ASSERT_EQ(lines.size(), 1u + 32u) << "a header and a line per run";
    EXPECT_EQ(lines[0],
              "source,instance,n,density_pct,plugin,plugin_sha256,status,value,gap_pct,"
              "gap_to,fuel_consumed,wall_seconds,error\r");
    // Each line's value and gap are those of the table's row of that instance and plug-in.
    std::vector<std::vector<std::string>> rows = table_rows(html, "s1-instances");
    ASSERT_EQ(rows.size(), 8u);
    std::set<std::string> from_table;
    // A row holds one instance with both plug-ins side by side: three leading cells, then six per
    // plug-in. Value and gap are therefore at 4 and 5 for the first, and at 10 and 11 for the
    // second.
    for (const auto& row : rows)
        for (std::size_t g = 0; g < 2; ++g)
            from_table.insert(row[0] + "," + row[4 + 6 * g] + "," + row[5 + 6 * g]);
    // After the source (quoted, as it holds a comma): instance, n, density, plug-in, its
    // digest, status, value, gap.
    std::set<std::string> first_track;
    // Lines of the other track are skipped. Removing the quoted source first allows a plain split
    // at commas, which holds as long as the fields up to the gap contain none; instance, value and
    // gap are then fields 0, 6 and 7.
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (const std::string quoted = "\"track num_items=40,density=25\",";
            lines[i].rfind(quoted, 0) == 0) {
            std::vector<std::string> f;
            std::stringstream line(lines[i].substr(quoted.size()));
            for (std::string field; std::getline(line, field, ',');) f.push_back(field);
            first_track.insert(f[0] + "," + f[6] + "," + f[7]);
        }
    EXPECT_EQ(first_track, from_table);
}

TEST_F(Report, ThePageTakesItsTitleAndEscapesFilePaths) {
    std::string odd = dir_ + "/a<b&c.jsonl";
    // The copy gives known results a path with characters special to HTML, so a failure here
    // points to the path and not to the content.
    fs::copy_file(file("native"), odd, fs::copy_options::overwrite_existing);
    Ran ran = kaz({"report", odd, "--title", "Mine & <theirs>", "-o", dir_ + "/odd.html"});
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    std::string html = read_file(dir_ + "/odd.html");
    EXPECT_NE(html.find("<title>Mine &amp; &lt;theirs&gt;</title>"), std::string::npos);
    EXPECT_NE(html.find("<h1>Mine &amp; &lt;theirs&gt;</h1>"), std::string::npos);
    EXPECT_NE(html.find("<code>" + dir_ + "/a&lt;b&amp;c.jsonl</code>"), std::string::npos);
    EXPECT_EQ(html.find("a<b&c"), std::string::npos);
}

// The run's identity and settings at the top; two files of the same bytes are two instances,
// as a batch counts them, and a file without a folder is of the working one.
TEST_F(Report, RunIdentityAtTheTopAndFilesOfTheSameBytesApart) {
    // Both lines carry the same challenge digest and differ in the file name, which has to be
    // enough to keep them as two instances.
    std::string lines;
    for (const char* name : {"a.txt", "b.txt"})
        lines +=
            std::string(R"({"status":"solved","value":3,"fuel_consumed":9,"plugin":"/p/a.so",)") +
            R"("run":"f00d","shard":"1/2","instances":4,"fuel":500,"hyperparameters":{"k":")" +
            std::string(400, 'x') + R"("},"challenge_sha256":")" + std::string(64, 'c') +
            R"(","challenge_file":")" + name + "\"}\n";
    std::ofstream(file("same")) << lines;
    std::string html = page({"same"}, "same.html");
    std::vector<std::vector<std::string>> settings = table_rows(html, "settings");
    // Settings appear as JSON, so strings keep their quotes and numbers have none. A long one is
    // cut at 300 characters: the opening {"k":" takes 6, which leaves 294 of the 400 letters
    // before the dots.
    for (const std::vector<std::string>& row :
         {std::vector<std::string>{"run", "\"f00d\""},
          {"instances", "4"},
          {"shard", "\"1/2\""},
          {"fuel", "500"},
          {"hyperparameters", "{\"k\":\"" + std::string(294, 'x') + "..."}})
        EXPECT_NE(std::find(settings.begin(), settings.end(), row), settings.end()) << row[0];
    EXPECT_EQ(table_rows(html, "s1-instances").size(), 2u);
    EXPECT_NE(html.find(">folder .</h2>"), std::string::npos);
}

TEST_F(Report, OutputOverAFileReadIsRefused) {
    // The content is read beforehand because the exit code alone would not show whether the input
    // had already been truncated.
    std::string kept = read_file(file("native"));
    for (const char* option : {"-o", "--csv"}) {
        Ran ran = kaz({"report", file("native"), option, file("native")});
        EXPECT_EQ(ran.exit_code, 2) << option;
        EXPECT_NE(
            ran.err.find(std::string(option) + " " + file("native") + " is one of the files read"),
            std::string::npos)
            << ran.err;
        EXPECT_EQ(read_file(file("native")), kept) << option;
    }
    // Two outputs with the same path would overwrite each other, so this is refused even though
    // neither is an input.
    Ran same = kaz({"report", file("native"), "-o", dir_ + "/x.html", "--csv", dir_ + "/x.html"});
    EXPECT_EQ(same.exit_code, 2);
    EXPECT_NE(same.err.find("-o and --csv name the same file"), std::string::npos) << same.err;
}

// Beyond max_drawn_points a scatter plot is thinned, its first and last point kept.
TEST_F(Report, ThinnedPlotsKeepTheFirstAndLastPoint) {
    // Each line has its own n and fuel, both rising with the line number, so the chart is drawn
    // and its first and last points are known by name.
    std::string lines;
    for (int i = 0; i < 6000; ++i)
        lines +=
            "{\"status\":\"solved\",\"value\":5,\"fuel_consumed\":" + std::to_string(1000 + i) +
            ",\"num_items\":" + std::to_string(10 + i) + ",\"instance\":\"line" +
            std::to_string(i) + "\",\"plugin\":\"/p/a.so\"}\n";
    std::ofstream(file("many")) << lines;
    std::string html = page({"many"}, "many.html");
    auto start = html.find("aria-label=\"Fuel against n\"");
    ASSERT_NE(start, std::string::npos);
    // Narrows the search to this one chart, because the instance names can also occur elsewhere on
    // the page.
    std::string chart = html.substr(start, html.find("</svg>", start) - start);
    EXPECT_NE(chart.find("<title>line0 ("), std::string::npos);
    EXPECT_NE(chart.find("<title>line5999 ("), std::string::npos) << "the last point";
    EXPECT_EQ(marks_by_chart(html)["Fuel against n"]["0"], 5000u);
    EXPECT_NE(html.find("5000 of 6000 points drawn"), std::string::npos);
}

// The page with a script of the test's own, at the end of the body or first in the head; the
// policy must allow that script too, by its digest.
std::string with_script(std::string html, const std::string& script, bool first = false) {
    auto csp = html.find("script-src ");
    // The offset 11 is the length of "script-src ", so the digest becomes the first source listed.
    // It is computed over the exact text placed between the tags; changing one character in one
    // place alone would make the browser refuse the script.
    html.insert(csp + 11, kaz_report::script_hash_source(script) + " ");
    // The position is searched for after the first insertion, which has moved everything behind
    // the policy. Placing the script in the head lets it listen before the body loads; at the end
    // of the body it finds the elements before it already parsed.
    html.insert(first ? html.find("<title>") : html.rfind("</body>"),
                "<script>" + script + "</script>");
    return html;
}

std::string clicked(const std::string& html, const std::string& clicks) {
    return with_script(html, clicks);
}

// Chromium records every fetch the page makes and every one its policy refused: none. A page
// with an image planted shows that both would be seen.
TEST_F(Report, ChromiumFetchesNothing) {
    std::string html = page({"native", "greedy", "literature"}, "fetches.html");
    // Collects refusals as they happen and, half a second after loading, writes "count;refusals"
    // into an attribute of the body, because the dump shows the document and not the script's
    // variables. The 500 ms lie within the 3000 ms of virtual time that the dump allows.
    const std::string watch =
        "var refused = []; document.addEventListener('securitypolicyviolation', function (e) {"
        " refused.push(e.violatedDirective + ' ' + e.blockedURI); });"
        "addEventListener('load', function () { setTimeout(function () {"
        " document.body.dataset.fetched = performance.getEntriesByType('resource').length + ';' +"
        " refused.join(','); }, 500); });";
    std::string planted = html;
    // The .invalid domain is reserved and does not resolve, so the planted image cannot load even
    // where the policy would let it through.
    planted.insert(planted.find("<h1>"), "<img src=\"https://example.invalid/x.png\">");
    for (auto [name, text, clean] :
         {std::tuple{"fetches", html, true}, std::tuple{"planted", planted, false}}) {
        std::ofstream(dir_ + "/" + name + "_watched.html") << with_script(text, watch, true);
        kaz_report_test::Dumped dumped =
            kaz_report_test::dump_dom_with_chromium(dir_ + "/" + name + "_watched.html");
        // A missing or failing browser says nothing about the page, so the test is skipped and not
        // failed.
        if (!dumped.dom) GTEST_SKIP() << "Chromium cannot start here: " << dumped.why_not;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(*dumped.dom, m, std::regex("data-fetched=\"([^\"]*)\"")))
            << name;
        // The clean page must report a count of 0 and an empty list after the semicolon. The
        // planted one must name both the directive and the address, which shows that the listener
        // works and that the first result means something.
        if (clean)
            EXPECT_EQ(m[1].str(), "0;") << "nothing fetched, nothing refused";
        else
            EXPECT_NE(m[1].str().find("img-src https://example.invalid/x.png"), std::string::npos)
                << m[1].str();
    }
}

// The first cell holds the instance's name, so this gives the order of the rows as the page shows
// them.
std::vector<std::string> first_column(const std::string& dom, const std::string& id) {
    std::vector<std::string> names;
    for (const auto& row : table_rows(dom, id)) names.push_back(row[0]);
    return names;
}

TEST_F(Report, ChromiumSortsAndFiltersTheTable) {
    std::string html = page({"native", "greedy"}, "sort.html");
    // Without a script the table is a plain one, in the order of the files.
    std::vector<std::string> plain = first_column(html, "s1-instances");
    ASSERT_EQ(plain.size(), 8u);
    // The search box is made by the script, so the file itself must not contain one; finding it in
    // the dump shows that the script ran.
    EXPECT_EQ(html.find("type=\"search\""), std::string::npos);
    // By the second plug-in's value, ascending, then descending on a second click.
    std::ofstream(dir_ + "/sorted.html")
        << clicked(html,
                   "var th = document.querySelector('#s1-instances "
                   "th[data-group=\"1\"][data-field=\"value\"]');"
                   "th.click(); document.body.dataset.first = th.getAttribute('aria-sort');");
    kaz_report_test::Dumped sorted = kaz_report_test::dump_dom_with_chromium(dir_ + "/sorted.html");
    if (!sorted.dom) GTEST_SKIP() << "Chromium cannot start here: " << sorted.why_not;
    EXPECT_NE(sorted.dom->find("type=\"search\""), std::string::npos)
        << "the page's own script ran under its policy";
    EXPECT_NE(sorted.dom->find("data-first=\"ascending\""), std::string::npos);
    std::vector<std::vector<std::string>> rows = table_rows(*sorted.dom, "s1-instances");
    ASSERT_EQ(rows.size(), 8u);
    std::vector<long long> values;
    // Cell 10 is the second plug-in's value: three leading cells, six for the first plug-in, then
    // its status. Comparing as numbers matters, since as text "1000" would come before "999".
    for (const auto& row : rows) values.push_back(std::stoll(row[10]));
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << "ascending by value";
    EXPECT_NE(first_column(*sorted.dom, "s1-instances"), plain) << "the order changed";

    // A filter of one instance's name leaves its row alone; the script's CSV has that row.
    std::ofstream(dir_ + "/filtered.html")
        << clicked(html,
                   "var f = document.querySelector('#s1 ~ p.controls input, p.controls input');"
                   "f.value = '" +
                       plain[3] +
                       "'; f.dispatchEvent(new Event('input'));"
                       "document.body.dataset.csv = "
                       "kazReport.csvOf(document.getElementById('s1-instances'));");
    kaz_report_test::Dumped filtered =
        kaz_report_test::dump_dom_with_chromium(dir_ + "/filtered.html");
    // An assertion and no skip this time: Chromium has already loaded the sorted page, so a
    // failure here is a real one.
    ASSERT_TRUE(filtered.dom) << filtered.why_not;
    EXPECT_NE(filtered.dom->find("1 of 8 rows"), std::string::npos);
    std::smatch csv;
    ASSERT_TRUE(std::regex_search(*filtered.dom, csv, std::regex("data-csv=\"([^\"]*)\"")));
    // The CSV travelled through an attribute, so the quotes and carriage returns that were escaped
    // there are restored before it is compared.
    std::string text = std::regex_replace(csv[1].str(), std::regex("&quot;"), "\"");
    text = std::regex_replace(text, std::regex("&#13;"), "\r");
    // Three line ends: the header and one line for each of the two plug-ins on the single instance
    // left by the filter.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    EXPECT_NE(text.find("\"track num_items=40,density=25\"," + plain[3] + ",40,25,"),
              std::string::npos)
        << text;
    // The same lines as kaz report --csv writes.
    Ran ran = kaz({"report", file("native"), file("greedy"), "--csv", dir_ + "/all.csv"});
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    std::string all = read_file(dir_ + "/all.csv");
    // Each line keeps its "\r" when read, so the match against the program's file covers the line
    // ending as well as the fields.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        EXPECT_NE(all.find(line + "\n"), std::string::npos) << line;
}

TEST_F(Report, ChromiumDrawsThePage) {
    page({"native", "starved", "greedy", "literature"}, "drawn.html");
    kaz_report_test::Rendered rendered =
        kaz_report_test::render_with_chromium(dir_ + "/drawn.html", dir_ + "/drawn.png");
    if (!rendered.picture) GTEST_SKIP() << "Chromium cannot start here: " << rendered.why_not;
    const kaz_report_test::Picture& picture = *rendered.picture;
    // The size is that of the window asked for, which confirms that the picture is this screenshot
    // at its full height before the pixels are counted.
    ASSERT_EQ(picture.width, 1200u);
    ASSERT_EQ(picture.height, 3000u);
    std::size_t all = std::size_t{picture.width} * picture.height;
    // A pixel counts as inked when its channels average below 235, which leaves out white and very
    // light backgrounds. Of 3,600,000 pixels more than 72,000 must qualify.
    std::size_t inked =
        picture.pixels_where([](int r, int g, int b) { return r + g + b < 3 * 235; });
    EXPECT_GT(inked, all / 50) << "the screenshot is nearly blank";
    // The charts' own colours: the first and second plug-in's series.
    auto near = [](int r, int g, int b, int R, int G, int B) {
        return std::abs(r - R) < 24 && std::abs(g - G) < 24 && std::abs(b - B) < 24;
    };
    EXPECT_GT(
        picture.pixels_where([&](int r, int g, int b) { return near(r, g, b, 0x00, 0x72, 0xb2); }),
        2000u);
    EXPECT_GT(
        picture.pixels_where([&](int r, int g, int b) { return near(r, g, b, 0xd5, 0x5e, 0x00); }),
        500u);
}

struct BadInput {
    // Doubles as the test's name and as the stem of the scratch files, so it must be unique and
    // limited to letters, digits and underscores.
    const char* name;
    std::string content;  // of the file given; none for a missing file
    std::string message;  // after the file's path
};

// Stands apart from the Report fixture, because bad input needs none of the bench runs that its
// set-up makes.
class ReportRefuses : public testing::TestWithParam<BadInput> {};

TEST_P(ReportRefuses, ExitsTwoNamingFileAndLine) {
    const BadInput& bad = GetParam();
    std::string path = kaz_host_test::scratch_path(std::string(bad.name) + ".jsonl");
    std::string out = kaz_host_test::scratch_path(std::string(bad.name) + ".html");
    // Uses remove_all since the path may be a folder in one of the cases. The old page is removed
    // as well, or the check that none was written could fail on a leftover.
    fs::remove_all(path);
    fs::remove(out);
    // The content "<folder>" is a marker that makes a folder instead of a file, and the case named
    // "missing" creates nothing. The name is compared through std::string because comparing two
    // char pointers would compare addresses.
    if (bad.content == "<folder>")
        fs::create_directories(path);
    else if (bad.name != std::string("missing"))
        std::ofstream(path) << bad.content;
    Ran ran = kaz({"report", path, "-o", out});
    EXPECT_EQ(ran.exit_code, 2);
    // The expected text begins with the path, so the message has to name the file and then the
    // line or reason directly after it.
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
    // A file with nothing but a line break can be read but holds no result, and that is an error
    // of its own, not an empty page.
    std::ofstream(empty) << "\n";
    Ran ran = kaz({"report", empty});
    EXPECT_EQ(ran.exit_code, 2);
    EXPECT_NE(ran.err.find("no result lines in the files given"), std::string::npos) << ran.err;
    // A line with a status and nothing else is a valid result, so the next failure comes from the
    // output path. The same file then yields a page on standard output when -o is left out.
    std::ofstream(empty) << "{\"status\":\"solved\"}\n";
    ran = kaz({"report", empty, "-o", "/nonexistent-folder/r.html"});
    EXPECT_EQ(ran.exit_code, 2);
    EXPECT_NE(ran.err.find("cannot write /nonexistent-folder/r.html: No such file or directory"),
              std::string::npos)
        << ran.err;
    ran = kaz({"report", empty});  // to stdout
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(ran.out.rfind("<!DOCTYPE html>", 0), 0u);
    fs::remove(empty);
}

}  // namespace
