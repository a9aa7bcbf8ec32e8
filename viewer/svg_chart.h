// Inline SVG charts for the HTML report: line, point and bar charts over a
// numeric x axis (linear or logarithmic), grouped bar charts over classes,
// each with a title, axis labels with units, a legend, and one panel per
// device where the chart compares devices. Data marks carry class "mark".
#ifndef VIEWER_SVG_CHART_H
#define VIEWER_SVG_CHART_H

#include <string>
#include <utility>
#include <vector>

namespace inspect {

// Colours used the same way in every chart.
extern const char* const kReadColour;
extern const char* const kWriteColour;

// area: filled from the series down to the panel's previous area series (or
// the axis), so that areas given as running totals stack.
enum class mark_style { line, points, log_bars, area };

struct xy_series {
    std::string label;
    std::string colour;
    mark_style style = mark_style::line;
    std::vector<std::pair<double, double>> points;
    double bar_ratio = 1.0;  // log_bars: x_high / x_low of each bin
    int bar_side = 0;        // log_bars: -1 left half of the bin, 1 right half, 0 all of it
};

struct xy_panel {
    std::string caption;  // device name, or empty for a single panel
    std::vector<xy_series> series;
};

struct xy_chart {
    std::string name;  // data-chart attribute
    std::string title;
    std::string x_label;
    std::string y_label;
    bool x_log = false;
    std::vector<xy_panel> panels;
    std::string note;  // shown under the title, e.g. about sampling
    double x_max = 0;  // right end of a linear x axis; 0 takes the largest x
};

struct bar_series {
    std::string label;
    std::string colour;
    std::vector<double> values;  // one per category
};

struct bar_panel {
    std::string caption;
    std::vector<bar_series> series;
};

struct bar_chart {
    std::string name;
    std::string title;
    std::string x_label;
    std::string y_label;
    std::vector<std::string> categories;
    std::vector<bar_panel> panels;
};

std::string render_xy(const xy_chart& chart);
std::string render_bars(const bar_chart& chart);

// Tick values from lo to hi in steps of 1, 2 or 5 times a power of ten, at
// most max_ticks of them (exposed for tests).
std::vector<double> nice_ticks(double lo, double hi, int max_ticks);
// Short tick text: 1500 -> "1.5k", 2000000 -> "2M", 0.25 -> "0.25".
std::string tick_text(double v, double step);
// Text escaped for HTML and SVG.
std::string xml_escape(const std::string& text);

}  // namespace inspect

#endif
