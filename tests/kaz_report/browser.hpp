#pragma once
// Renders a page with headless Chromium and reads the screenshot back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kaz_report_test {

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;  // row by row, three bytes a pixel

    std::size_t pixels_where(auto predicate) const {
        std::size_t n = 0;
        for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
            n += predicate(rgb[i], rgb[i + 1], rgb[i + 2]) ? 1 : 0;
        return n;
    }
};

struct Rendered {
    std::optional<Picture> picture;
    std::string why_not;  // when there is no picture: why Chromium gave none
};

// Screenshots `html_file` at 1200 x 3000 pixels, in a fresh profile folder, with no network
// services of the browser's own.
Rendered render_with_chromium(const std::string& html_file, const std::string& png_file);

struct Dumped {
    std::optional<std::string> dom;  // the document as scripts left it, serialised
    std::string why_not;
};
// Loads `html_file` like render_with_chromium and prints the document once it has loaded and
// the timers it set within three seconds have run.
Dumped dump_dom_with_chromium(const std::string& html_file);

}  // namespace kaz_report_test
