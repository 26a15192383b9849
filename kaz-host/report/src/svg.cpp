/*
 * Builds an SVG picture as text: the constructor makes the opening tag, each drawing call appends
 * an element to body_, and finish() joins both with the closing tag. Later elements paint over
 * earlier ones, so the order of calls matters. Numbers pass through svg_number and the caller's
 * texts through escape_xml. Each begin_group needs its end_group before finish(), since nothing
 * here balances the tags.
 */
#include "kaz_report/svg.hpp"

#include <cmath>
#include <cstdio>

namespace kaz_report {

// At most two decimals, without trailing zeros: 12.5 goes from "12.50" to "12.5". NaN and
// infinities become 0, as SVG has no number for them.
std::string svg_number(double v) {
    if (!std::isfinite(v)) v = 0;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", v);
    std::string text = buffer;
    while (text.back() == '0') text.pop_back();
    // The point stops the loop above, so zeros before it stay: 100 goes from "100.00" to "100." to
    // "100".
    if (text.back() == '.') text.pop_back();
    // A small negative such as -0.001 prints as "-0.00" and is stripped to "-0".
    return text == "-0" ? "0" : text;
}

namespace {

std::string attribute(std::string_view name, std::string_view value) {
    return " " + std::string(name) + "=\"" + escape_xml(value) + "\"";
}

std::string attribute(std::string_view name, double value) {
    return " " + std::string(name) + "=\"" + svg_number(value) + "\"";
}

}  // namespace

// Both kinds of quote are replaced too, so the result fits element text and attribute values
// alike. Apply it once only: a second pass turns "&lt;" into "&amp;lt;".
std::string escape_xml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

Svg::Svg(double width, double height, std::string_view label) {
    // The namespace name identifies SVG; nothing is fetched from it.
    open_ = "<svg xmlns=\"http://www.w3.org/2000/svg\"" + attribute("width", width) +
            attribute("height", height) + " viewBox=\"0 0 " + svg_number(width) + " " +
            svg_number(height) + "\" role=\"img\"" + attribute("aria-label", label) + ">";
}

// Expects body_ to end inside the element's start tag, with its ">" not yet written.
void Svg::close(std::string_view element, std::string_view tooltip) {
    if (tooltip.empty())
        body_ += "/>";
    else
        body_ += "><title>" + escape_xml(tooltip) + "</title></" + std::string(element) + ">";
}

void Svg::rect(double x, double y, double width, double height, std::string_view fill,
               std::string_view tooltip, double opacity) {
    body_ += "<rect" + attribute("x", x) + attribute("y", y) + attribute("width", width) +
             attribute("height", height) + attribute("fill", fill);
    if (opacity != 1) body_ += attribute("fill-opacity", opacity);
    close("rect", tooltip);
}

void Svg::circle(double cx, double cy, double r, std::string_view fill, std::string_view tooltip,
                 double opacity) {
    body_ += "<circle" + attribute("cx", cx) + attribute("cy", cy) + attribute("r", r);
    // Without a fill of its own the circle inherits that of the group around it; likewise an
    // opacity of 1 is left out and the group's applies.
    if (!fill.empty()) body_ += attribute("fill", fill);
    if (opacity != 1) body_ += attribute("fill-opacity", opacity);
    close("circle", tooltip);
}

void Svg::line(double x1, double y1, double x2, double y2, std::string_view stroke,
               double stroke_width, bool dashed) {
    body_ += "<line" + attribute("x1", x1) + attribute("y1", y1) + attribute("x2", x2) +
             attribute("y2", y2) + attribute("stroke", stroke) +
             attribute("stroke-width", stroke_width);
    if (dashed) body_ += " stroke-dasharray=\"6 4\"";
    body_ += "/>";
}

// Without fill="none" SVG would fill the area under the curve with black.
void Svg::path(std::string_view d, std::string_view stroke, double stroke_width) {
    body_ += "<path" + attribute("d", d) + attribute("stroke", stroke) +
             attribute("stroke-width", stroke_width) + " fill=\"none\"/>";
}

void Svg::begin_group(std::string_view class_name, std::optional<std::size_t> series,
                      std::string_view fill, double opacity) {
    body_ += "<g" + attribute("class", class_name);
    if (series) body_ += " data-series=\"" + std::to_string(*series) + "\"";
    if (!fill.empty()) body_ += attribute("fill", fill);
    if (opacity != 1) body_ += attribute("fill-opacity", opacity);
    body_ += ">";
}

void Svg::end_group() { body_ += "</g>"; }

void Svg::text(double x, double y, std::string_view text, Anchor anchor, double size,
               double rotate) {
    // Indexed by the value of Anchor, so the order here must follow the enum's.
    static constexpr const char* anchors[] = {"start", "middle", "end"};
    body_ += "<text" + attribute("x", x) + attribute("y", y) +
             attribute("text-anchor", anchors[static_cast<int>(anchor)]) +
             attribute("font-size", size);
    // Turns about (x, y) itself, so the anchor point stays where it was asked for.
    if (rotate != 0)
        body_ += " transform=\"rotate(" + svg_number(rotate) + " " + svg_number(x) + " " +
                 svg_number(y) + ")\"";
    body_ += ">" + escape_xml(text) + "</text>";
}

std::string Svg::finish() const { return open_ + body_ + "</svg>"; }

}  // namespace kaz_report
