/*
 * Writes small CSV tables to scratch files, has read_best_known merge them into a BestKnownTable,
 * and checks the rows kept, the errors raised and the gap computed from a best value. Reading adds
 * to the table it is given, so several files can be read one after another into the same one. Each
 * test removes the files it wrote.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kaz_host/best_known.hpp"
#include "process.hpp"

namespace {

using kaz_host::BestKnownTable;

// The unnamed stream is closed at the end of its statement, so the text is on disk before the path
// is returned. The caller removes the file.
std::string write_table(const std::string& name, const std::string& text) {
    std::string path = kaz_host_test::scratch_path(name);
    std::ofstream(path) << text;
    return path;
}

// The first table ends its lines with \r\n and the second with \n and has a blank line, so both
// endings and the skipping of blank lines are covered.
TEST(BestKnown, ReadsTheNamedColumnsOfSeveralTablesKeepingTheLargerValue) {
    // Columns in another order than the shipped tables, with empty and extra fields.
    std::string first = write_table("first.csv",
                                    "best_known,capacity,instance,density_pct,n\r\n"
                                    "18558,,jeu_100_25_1,25,100\r\n"
                                    "100,7,shared,50,10\r\n"
                                    "300,,falling,75,20\r\n");
    std::string second = write_table("second.csv",
                                     "instance,n,density_pct,best_known\n"
                                     "shared,10,50,120\n"
                                     "falling,21,75,250\n"
                                     "twice,5,50,70\n"
                                     "\n"
                                     "twice,6,50,60\n"
                                     "1000_25_5,1000,25.5,1234567\n");
    BestKnownTable table;
    kaz_host::read_best_known(first, table);
    kaz_host::read_best_known(second, table);
    // Seven rows with data in the two files name five instances, as shared, falling and twice
    // appear two times each.
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table.at("jeu_100_25_1").value, 18558u);
    EXPECT_EQ(table.at("jeu_100_25_1").num_items, 100u);
    EXPECT_EQ(table.at("jeu_100_25_1").density_pct, 25.0);
    // The larger row is kept whether it comes first or last, in one table or across two.
    EXPECT_EQ(table.at("shared").value, 120u);
    // 300 beats the later 250, and the row is kept whole: num_items stays 20 and does not become
    // the 21 of the losing row.
    EXPECT_EQ(table.at("falling").value, 300u);
    EXPECT_EQ(table.at("falling").num_items, 20u);
    EXPECT_EQ(table.at("twice").value, 70u);
    EXPECT_EQ(table.at("twice").num_items, 5u);
    EXPECT_EQ(table.at("1000_25_5").density_pct, 25.5);
    std::filesystem::remove(first);
    std::filesystem::remove(second);
}

TEST(BestKnown, ABadTableNamesTheFileLineAndField) {
    struct Case {
        const char* text;
        const char* message_part;
    };
    // Line numbers start at 1 with the header, so the first row of data is reported as :2:. The
    // empty file has no line to name.
    const std::vector<Case> cases{
        {"", "the table is empty"},
        {"instance,n,best_known\nx,1,2\n", ":1: the header must name the columns"},
        {"instance,n,density_pct,best_known\nx,1,25\n", ":2: has 3 fields, the header 4"},
        {"instance,n,density_pct,best_known\nx,1,25,2\ny,1,25,-4\n",
         ":3: best_known is '-4', expected a whole number"},
        {"instance,n,density_pct,best_known\nx,,25,2\n", ":2: n is ''"},
        {"instance,n,density_pct,best_known\nx,1,dense,2\n", ":2: density_pct is 'dense'"},
        {"instance,n,density_pct,best_known\n,1,25,2\n", ":2: the instance name is empty"},
    };
    for (const Case& c : cases) {
        std::string path = write_table("bad.csv", c.text);
        BestKnownTable table;
        try {
            kaz_host::read_best_known(path, table);
            // Records the failure without leaving the test, so the file is still removed and the
            // remaining cases run.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const kaz_host::BestKnownError& e) {
            std::string message = e.what();
            EXPECT_NE(message.find(path), std::string::npos) << message;
            EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
        }
        std::filesystem::remove(path);
    }
    BestKnownTable table;
    // A file that cannot be opened raises the same error type as one with bad contents.
    EXPECT_THROW(kaz_host::read_best_known("/nonexistent/table.csv", table),
                 kaz_host::BestKnownError);
}

TEST(BestKnown, GapIsThePercentShortOfTheBestValue) {
    EXPECT_EQ(kaz_host::gap_percent(18558, 18558), 0.0);
    // 100 * (200 - 150) / 200 = 25. The results here are exact in binary, so plain equality is
    // enough.
    EXPECT_EQ(kaz_host::gap_percent(200, 150), 25.0);
    EXPECT_EQ(kaz_host::gap_percent(400, 401), -0.25);  // beats the best known
    // A best value of zero gives nothing to divide by, so there is no gap, not a gap of zero.
    EXPECT_EQ(kaz_host::gap_percent(0, 0), std::nullopt);
}

}  // namespace
