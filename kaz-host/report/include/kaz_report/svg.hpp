#pragma once
// A small writer of inline SVG: shapes in user units, every text escaped. The page that holds
// the pictures fetches nothing, so neither does this: no links, images or fonts.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kaz_report {

// `text` with & < > " ' escaped, for element content and attribute values alike.
std::string escape_xml(std::string_view text);

// A coordinate to two decimals, finer than a pixel, without exponent (which SVG does not read
// everywhere).
std::string svg_number(double v);

class Svg {
public:
    enum class Anchor { start, middle, end };

    // An element of the given size; `label` names the picture for screen readers.
    Svg(double width, double height, std::string_view label);

    // A tooltip, when given, is shown by the browser on hover (a <title> child). An empty fill
    // is the group's.
    void rect(double x, double y, double width, double height, std::string_view fill,
              std::string_view tooltip = {}, double opacity = 1);
    void circle(double cx, double cy, double r, std::string_view fill,
                std::string_view tooltip = {}, double opacity = 1);
    void line(double x1, double y1, double x2, double y2, std::string_view stroke,
              double stroke_width = 1, bool dashed = false);
    // `d` in SVG path syntax, stroked and not filled.
    void path(std::string_view d, std::string_view stroke, double stroke_width = 1.5);
    // Marks between begin_group and end_group belong to one group: the legend, or the marks of
    // series `series` (data-series), which a reader can pick out. A fill given here is that of
    // the marks inside drawn with an empty one (which saves it on each of thousands of points).
    void begin_group(std::string_view class_name, std::optional<std::size_t> series = {},
                     std::string_view fill = {}, double opacity = 1);
    void end_group();
    // `rotate` in degrees about the anchor point.
    void text(double x, double y, std::string_view text, Anchor anchor = Anchor::start,
              double size = 12, double rotate = 0);

    // The markup of the whole element.
    std::string finish() const;

private:
    void close(std::string_view element, std::string_view tooltip);
    std::string open_;
    std::string body_;
};

}  // namespace kaz_report
