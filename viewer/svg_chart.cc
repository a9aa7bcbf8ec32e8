// Draws the report's charts as inline SVG. Ticks fall on 1-2-5 steps and
// are thinned to what the axis length can label without overlap; labels
// are short (k, M, G suffixes).
#include "svg_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace inspect {

const char* const kReadColour = "#1f6fb4";
const char* const kWriteColour = "#e8730c";

namespace {

// With the margins below, the plot is 960 - 84 - 24 = 852 units wide. The widths in the examples
// further down follow from this.
constexpr double kWidth = 960;
constexpr double kLeft = 84;
constexpr double kRight = 24;
constexpr double kTop = 70;  // title, note and legend
constexpr double kPanelHeight = 170;
constexpr double kPanelGap = 30;         // room for the next panel's caption
constexpr double kBottom = 52;           // x tick labels and axis label
constexpr double kCharWidth = 7.2;       // estimated width of a 12-px label character
constexpr double kTitleCharWidth = 8.6;  // the same for the 15-px bold title
constexpr double kLegendRow = 18;        // height of a legend row under the title

// Maps one panel's data to SVG coordinates. SVG's y grows downward, so bottom is the larger number
// and y() subtracts from it.
struct frame {
    double left, right, top, bottom;
    double lo, hi;  // x data range
    bool log;
    double ylo, yhi;
    // On a log axis equal ratios take equal widths: from 1 to 1,000 over 84 to 936, the value 10
    // lands a third of the way, at 368. Values under lo are raised to it, so zero sits on the left
    // edge instead of reaching log10; lo itself must be above 0. A linear value is not clamped,
    // and an empty range puts everything in the middle.
    double x(double v) const {
        const double a = log ? std::log10(std::max(v, lo)) : v, b = log ? std::log10(lo) : lo,
                     c = log ? std::log10(hi) : hi;
        return left + (c > b ? (a - b) / (c - b) : 0.5) * (right - left);
    }
    // With top 70, bottom 240 and a range of 0 to 100, the value 25 gives 240 - 0.25 * 170 =
    // 197.5. A range without height puts everything on the bottom line.
    double y(double v) const { return bottom - (yhi > ylo ? (v - ylo) / (yhi - ylo) : 0) * (bottom - top); }
};

std::string num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

std::string text_el(double x, double y, const std::string& anchor, const std::string& cls,
                    const std::string& t, const std::string& extra = "") {
    // The text is escaped here, so callers pass it raw; escaping it beforehand would show the
    // entities. The anchor, class and extra go in as they are and must already be valid markup.
    return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" text-anchor=\"" + anchor + "\" class=\"" + cls +
           "\"" + extra + ">" + xml_escape(t) + "</text>\n";
}

// At most as many ticks as labels of this many characters fit on `length` pixels.
int tick_budget(double length, size_t chars) {
    // The 16 is the gap kept between labels. Six characters on 852 pixels take 59.2 each, which
    // would allow 14 and is capped at 10; two characters on a 170-pixel panel allow 5.
    const double per = static_cast<double>(chars) * kCharWidth + 16;
    return std::max(2, std::min(10, static_cast<int>(length / per)));
}

double legend_width(const std::vector<std::pair<std::string, std::string>>& items) {
    double width = 0;
    // An entry takes 26 pixels plus its label: legend_item() starts the text 16 after the box's
    // left edge, which leaves 10 before the next entry. legend_rows() and legend() repeat this
    // formula, so change all of them together. size() counts bytes, so a non-ASCII label is taken
    // as wider than it looks.
    for (const auto& it : items) width += 26 + static_cast<double>(it.first.size()) * kCharWidth;
    return width;
}

// Rows of legend below the title and note, left to right, when one row at the
// right of the title would not fit (many series, such as one per host).
int legend_rows(const std::vector<std::pair<std::string, std::string>>& items, const std::string& title) {
    // What is left of the title's line, less a 20-pixel gap. A 30-character title leaves 852 - 258
    // - 20 = 574. A legend that fits returns 0 rows and is drawn beside the title.
    const double free = kWidth - kRight - kLeft - static_cast<double>(title.size()) * kTitleCharWidth - 20;
    if (legend_width(items) <= free) return 0;
    int rows = 1;
    double x = kLeft;
    for (const auto& it : items) {
        const double w = 26 + static_cast<double>(it.first.size()) * kCharWidth;
        // An entry wider than a whole row stays on its own row, since x > kLeft stops it from
        // wrapping again. legend() breaks rows by the same test; if the two differed, the space
        // reserved by panel_top() would not match the rows drawn.
        if (x > kLeft && x + w > kWidth - kRight) {
            ++rows;
            x = kLeft;
        }
        x += w;
    }
    return rows;
}

// `y_text`: the box's top as printed.
std::string legend_item(double x, const std::string& y_text, double y,
                        const std::pair<std::string, std::string>& it) {
    // The text baseline lies 11 below the top of the 12-pixel box, so label and box look level.
    // The colour is inserted without escaping.
    return "<rect x=\"" + num(x) + "\" y=\"" + y_text + "\" width=\"12\" height=\"12\" fill=\"" + it.second +
           "\"/>\n" + text_el(x + 16, y + 11, "start", "legend", it.first);
}

// The row count must come from legend_rows() for the same items, because it selects the layout
// here and also sets the panel positions.
std::string legend(const std::vector<std::pair<std::string, std::string>>& items, int rows) {
    std::string out;
    if (rows == 0) {
        // Starts so far left that the last entry ends at the right margin.
        double x = kWidth - kRight - legend_width(items);
        for (const auto& it : items) {
            out += legend_item(x, "10", 10, it);
            x += 26 + static_cast<double>(it.first.size()) * kCharWidth;
        }
        return out;
    }
    double x = kLeft, y = kTop - 20;  // under the note
    for (const auto& it : items) {
        const double w = 26 + static_cast<double>(it.first.size()) * kCharWidth;
        if (x > kLeft && x + w > kWidth - kRight) {
            x = kLeft;
            y += kLegendRow;
        }
        out += legend_item(x, num(y), y, it);
        x += w;
    }
    return out;
}

std::string open_svg(const std::string& name, const std::string& title, double height,
                     const std::string& note) {
    // The viewBox equals the width and height, so one unit is one pixel at natural size. The
    // element is left open: the renderers append the closing tag after their marks.
    std::string out = "<svg data-chart=\"" + name + "\" viewBox=\"0 0 " + num(kWidth) + " " + num(height) +
                      "\" width=\"" + num(kWidth) + "\" height=\"" + num(height) +
                      "\" role=\"img\">\n<title>" + xml_escape(title) + "</title>\n";
    out += text_el(kLeft, 22, "start", "chart-title", title);
    if (!note.empty()) out += text_el(kLeft, 40, "start", "note", note);
    return out;
}

// `rows`: legend rows pushing the panels down.
double panel_top(size_t i, int rows = 0) {
    // Without legend rows the panels start at 70, 270, 470 and so on; each legend row moves them
    // all down by 18.
    return kTop + rows * kLegendRow + static_cast<double>(i) * (kPanelHeight + kPanelGap);
}

// Ticks from 0 to at least `max`: the top tick is the first step at or above it.
std::vector<double> y_ticks(double max) {
    // nice_ticks() stops at or below max, so a further step is added when the data goes higher.
    // For 130 the step is 50 and the ticks 0, 50, 100 gain 150. The renderers use the last tick as
    // the top of the scale, which keeps marks inside the frame.
    std::vector<double> t = nice_ticks(0, max > 0 ? max : 1, tick_budget(kPanelHeight, 2));
    const double step = t.size() > 1 ? t[1] - t[0] : 1;
    if (t.back() < max) t.push_back(t.back() + step);
    return t;
}

double chart_height(size_t panels, int rows) {
    // Needs at least one panel, as panels - 1 would wrap around at 0; both renderers raise the
    // count to 1 first. One panel without legend rows gives 70 + 170 + 52 = 292.
    return panel_top(panels - 1, rows) + kPanelHeight + kBottom;
}

// Horizontal grid, y ticks and the panel's frame and caption.
std::string y_axis(const frame& f, const std::vector<double>& ticks, double step,
                   const std::string& caption) {
    std::string out;
    for (double t : ticks) {
        const double y = f.y(t);
        out += "<line x1=\"" + num(f.left) + "\" x2=\"" + num(f.right) + "\" y1=\"" + num(y) + "\" y2=\"" +
               num(y) + "\" class=\"grid\"/>\n";
        out += text_el(f.left - 6, y + 4, "end", "tick-label", tick_text(t, step));
    }
    out += "<rect x=\"" + num(f.left) + "\" y=\"" + num(f.top) + "\" width=\"" + num(f.right - f.left) +
           "\" height=\"" + num(f.bottom - f.top) + "\" class=\"frame\"/>\n";
    if (!caption.empty()) out += text_el(f.left + 4, f.top - 6, "start", "panel-caption", caption);
    return out;
}

std::string x_axis_label_block(double height, const std::string& x_label, const std::string& y_label,
                               int rows) {
    std::string out = text_el((kLeft + kWidth - kRight) / 2, height - 10, "middle", "axis-label", x_label);
    // Middle of the whole stack, from the top of the first panel to the bottom of the last, so one
    // label serves all panels. The rotation uses the same point as the text, which turns the label
    // in place.
    const double mid = (kTop + rows * kLegendRow + height - kBottom) / 2;
    out +=
        text_el(18, mid, "middle", "axis-label", y_label, " transform=\"rotate(-90 18 " + num(mid) + ")\"");
    return out;
}

std::vector<double> log_ticks(double lo, double hi) {
    std::vector<double> ticks;
    // Starts at the power of ten at or below lo, which must be above 0: from 0 the multiplication
    // would never advance. x_range() provides at least 1 on log axes. The small factors on both
    // limits keep an end tick that rounding has moved slightly outside.
    for (double t = std::pow(10.0, std::floor(std::log10(lo))); t <= hi * 1.0001; t *= 10)
        if (t >= lo * 0.9999) ticks.push_back(t);
    return ticks;
}

std::string x_ticks(const frame& f, double y_text) {
    std::string out;
    std::vector<double> ticks;
    double step = 1;
    if (f.log) {
        ticks = log_ticks(f.lo, f.hi);
    } else {
        ticks = nice_ticks(f.lo, f.hi, tick_budget(f.right - f.left, 6));
        step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1;
    }
    for (double t : ticks) {
        const double x = f.x(t);
        out += "<line x1=\"" + num(x) + "\" x2=\"" + num(x) + "\" y1=\"" + num(f.bottom) + "\" y2=\"" +
               num(f.bottom + 5) + "\" class=\"tick\"/>\n";
        // On a log axis each tick serves as its own step, so 1,000 prints as "1k"; with a fixed
        // step of 1 it would print as "1.000k".
        out += text_el(x, y_text, "middle", "tick-label", tick_text(t, f.log ? t : step));
    }
    return out;
}

// Filled from the series down to `below` (the axis when null), drawn point by point.
std::string area_marks(const frame& f, const xy_series& s, const xy_series* below) {
    if (s.points.empty()) return "";
    std::string d;
    for (const auto& p : s.points)
        d += (d.empty() ? "M" : " L") + num(f.x(p.first)) + " " + num(f.y(p.second));
    // Walks back along the lower edge in reverse so that the path closes into one band; testing
    // before the decrement lets the unsigned index end at 0.
    for (size_t i = s.points.size(); i-- > 0;) {
        // The series below is matched by index, not by x, so stacked series need the same x values
        // in the same order. With running totals of 3 below and 5 here, the band covers 3 to 5.
        // Points beyond the end of the lower series rest on 0.
        const double base = below && i < below->points.size() ? below->points[i].second : 0.0;
        d += " L" + num(f.x(s.points[i].first)) + " " + num(f.y(base));
    }
    return "<path class=\"mark\" d=\"" + d + " Z\" fill=\"" + s.colour +
           "\" fill-opacity=\"0.85\" stroke=\"" + s.colour + "\" stroke-width=\"1\"><title>" +
           xml_escape(s.label) + "</title></path>\n";
}

std::string series_marks(const frame& f, const xy_series& s) {
    std::string out;
    // A path needs two points; a line series with one point shows as just the circle drawn below.
    if (s.style == mark_style::line && s.points.size() > 1) {
        std::string d;
        for (const auto& p : s.points)
            d += (d.empty() ? "M" : " L") + num(f.x(p.first)) + " " + num(f.y(p.second));
        out += "<path class=\"mark\" d=\"" + d + "\" fill=\"none\" stroke=\"" + s.colour +
               "\" stroke-width=\"1.6\"><title>" + xml_escape(s.label) + "</title></path>\n";
    }
    // Circles are added to lines of up to 40 points, where single values can still be told apart.
    // Longer lines get the path alone.
    if (s.style == mark_style::points || (s.style == mark_style::line && s.points.size() <= 40)) {
        const std::string r = s.style == mark_style::points ? "1.6" : "2.5";
        for (const auto& p : s.points)
            out += "<circle class=\"mark\" cx=\"" + num(f.x(p.first)) + "\" cy=\"" + num(f.y(p.second)) +
                   "\" r=\"" + r + "\" fill=\"" + s.colour + "\"/>\n";
    }
    if (s.style == mark_style::log_bars) {
        // The point is the geometric centre of its bin, so the edges lie a factor sqrt(bar_ratio)
        // to each side. Ratio 4 at x = 100 spans 50 to 200; side -1 draws 50 to 100 and side 1
        // draws 100 to 200, which lets two series share a bin.
        const double half = std::sqrt(s.bar_ratio);
        for (const auto& p : s.points) {
            const double x0 = f.x(s.bar_side > 0 ? p.first : p.first / half);
            const double x1 = f.x(s.bar_side < 0 ? p.first : p.first * half), y = f.y(p.second);
            out += "<rect class=\"mark\" x=\"" + num(x0) + "\" y=\"" + num(y) + "\" width=\"" +
                   num(std::max(1.0, x1 - x0)) + "\" height=\"" + num(f.bottom - y) + "\" fill=\"" +
                   s.colour + "\"/>\n";
        }
    }
    return out;
}

// A linear axis starts at 0 whatever the data. A log axis starts from a huge value, so that the
// first positive x replaces it.
void x_range(const xy_chart& c, double* lo, double* hi) {
    *lo = c.x_log ? 1e300 : 0;
    *hi = 0;
    for (const xy_panel& p : c.panels)
        for (const xy_series& s : p.series)
            for (const auto& pt : s.points) {
                // Zero and negative x are left out of the log minimum; frame::x() later puts such
                // points on the left edge.
                if (c.x_log && pt.first > 0) *lo = std::min(*lo, pt.first);
                *hi = std::max(*hi, pt.first);
            }
    // Replaces the largest x of the data, even when x_max is smaller.
    if (!c.x_log && c.x_max > 0) *hi = c.x_max;
    if (!c.x_log && *hi <= *lo) *hi = *lo + 1;  // a single instant still gets a readable axis
    if (c.x_log) {
        // lo is still the huge start value when no point was positive, and the axis then becomes 1
        // to 10. Otherwise the range widens to whole decades, at least one of them and never
        // starting below 1: data from 30 to 4,500 gives 10 to 10,000.
        if (*lo > *hi) *lo = *hi = 1;
        *lo = std::pow(10.0, std::floor(std::log10(std::max(*lo, 1.0))));
        *hi = std::pow(10.0, std::ceil(std::log10(std::max(*hi, *lo * 10))));
    }
}

double y_max(const xy_panel& p) {
    double m = 0;
    for (const xy_series& s : p.series)
        for (const auto& pt : s.points) m = std::max(m, pt.second);
    // An empty or all-zero panel gets a scale up to 1, so it still has a usable axis.
    return m > 0 ? m : 1;
}

std::vector<std::pair<std::string, std::string>> legend_items(const std::vector<xy_series>& series) {
    std::vector<std::pair<std::string, std::string>> items;
    items.reserve(series.size());
    for (const xy_series& s : series) items.emplace_back(s.label, s.colour);
    return items;
}

}  // namespace

std::vector<double> nice_ticks(double lo, double hi, int max_ticks) {
    // Written as a negation so that a NaN limit also ends up here, along with equal or reversed
    // limits.
    if (!(hi > lo)) hi = lo + 1;
    // max_ticks ticks enclose one interval fewer. For 0 to 130 with 5 ticks, raw is 32.5 and mag
    // 10; 10 and 20 are too small, so the step is 50.
    const double raw = (hi - lo) / std::max(1, max_ticks - 1);
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = mag;
    // raw is below 10 * mag, so the last factor catches whatever the others miss.
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * mag >= raw) {
            step = m * mag;
            break;
        }
    std::vector<double> ticks;
    // The tolerance of a billionth of a step keeps a last tick that repeated addition has pushed
    // just past hi. Values within it of zero become exactly 0.0, so no label reads "-0".
    for (double t = std::ceil(lo / step - 1e-9) * step; t <= hi + step * 1e-9; t += step)
        ticks.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
    return ticks;
}

std::string tick_text(double v, double step) {
    static const struct {
        double scale;
        const char* suffix;
    } units[] = {{1e12, "T"}, {1e9, "G"}, {1e6, "M"}, {1e3, "k"}, {1, ""}};
    for (const auto& u : units) {
        // The last unit has scale 1 and takes whatever is left, including 0 and fractions.
        if (std::fabs(v) < u.scale && u.scale > 1) continue;
        const double s = step / u.scale;
        // Decimals follow the step, not the value, so all labels of an axis in one unit agree:
        // 1,500 with step 500 gives s = 0.5, one decimal and "1.5k". The 1e-9 stops rounding in
        // log10 from adding a digit at exact powers of ten.
        const int decimals = s >= 1 ? 0 : std::min(6, static_cast<int>(std::ceil(-std::log10(s) - 1e-9)));
        char text[48];
        std::snprintf(text, sizeof text, "%.*f%s", decimals, v / u.scale, u.suffix);
        return text;
    }
    return "0";
}

std::string xml_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Works byte by byte, which leaves UTF-8 sequences whole because their bytes never equal
        // these ASCII characters. The single quote is not escaped, so attributes holding this text
        // must use double quotes.
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string render_xy(const xy_chart& c) {
    // A chart without panels still gets the height of one, with title and axis labels.
    const size_t panels = std::max<size_t>(1, c.panels.size());
    // The legend is read from the first panel, so the other panels should use the same labels and
    // colours.
    const int rows = c.panels.empty() ? 0 : legend_rows(legend_items(c.panels[0].series), c.title);
    const double height = chart_height(panels, rows);
    std::string out = open_svg(c.name, c.title, height, c.note);
    if (!c.panels.empty()) out += legend(legend_items(c.panels[0].series), rows);
    double lo = 0, hi = 1;
    // One x range serves all panels, so they can be compared vertically; the y scale is set per
    // panel.
    x_range(c, &lo, &hi);
    for (size_t i = 0; i < c.panels.size(); ++i) {
        const double top = panel_top(i, rows);
        frame f{kLeft, kWidth - kRight, top, top + kPanelHeight, lo, hi, c.x_log, 0, 1};
        const std::vector<double> yt = y_ticks(y_max(c.panels[i]));
        f.yhi = yt.back();
        out += y_axis(f, yt, yt.size() > 1 ? yt[1] - yt[0] : 1, c.panels[i].caption);
        // Remembers the previous area series of this panel alone, so stacking starts again at the
        // axis in the next one. Lines and points in between do not affect it.
        const xy_series* below = nullptr;
        for (const xy_series& s : c.panels[i].series) {
            if (s.style != mark_style::area) {
                out += series_marks(f, s);
                continue;
            }
            out += area_marks(f, s, below);
            below = &s;
        }
        // The panels share the x axis, so its ticks are drawn once, under the last panel.
        if (i + 1 == c.panels.size()) out += x_ticks(f, f.bottom + 20);
    }
    out += x_axis_label_block(height, c.x_label, c.y_label, rows);
    return out + "</svg>\n";
}

std::string render_bars(const bar_chart& c) {
    const size_t panels = std::max<size_t>(1, c.panels.size());
    std::vector<std::pair<std::string, std::string>> items;
    if (!c.panels.empty())
        for (const bar_series& s : c.panels[0].series) items.emplace_back(s.label, s.colour);
    const int rows = legend_rows(items, c.title);
    const double height = chart_height(panels, rows);
    std::string out = open_svg(c.name, c.title, height, "");
    if (!c.panels.empty()) out += legend(items, rows);
    // Each category gets an equal share of the plot: four categories get 213 pixels each.
    const double slot =
        (kWidth - kRight - kLeft) / static_cast<double>(std::max<size_t>(1, c.categories.size()));
    for (size_t i = 0; i < c.panels.size(); ++i) {
        const bar_panel& p = c.panels[i];
        // Each series must hold one value per category: its largest element is dereferenced here
        // and values[k] is read below without a check.
        double m = 0;
        for (const bar_series& s : p.series)
            m = std::max(m, *std::max_element(s.values.begin(), s.values.end()));
        const std::vector<double> yt = y_ticks(m);
        const double top = panel_top(i, rows);
        // The x range is a filler, as bar positions come from the slots; just the box and the y
        // scale are used.
        frame f{kLeft, kWidth - kRight, top, top + kPanelHeight, 0, 1, false, 0, yt.back()};
        out += y_axis(f, yt, yt.size() > 1 ? yt[1] - yt[0] : 1, p.caption);
        // The bars fill 80 % of a slot, leaving a tenth free on each side. Two series in a
        // 213-pixel slot get 85.2 each, drawn one pixel narrower to keep them apart.
        const double bar = slot * 0.8 / static_cast<double>(std::max<size_t>(1, p.series.size()));
        for (size_t k = 0; k < c.categories.size(); ++k)
            for (size_t s = 0; s < p.series.size(); ++s) {
                // Series sit side by side inside the slot: the second bar of the second category
                // starts at 84 + 213 * 1.1 + 85.2 = 403.5.
                const double v = p.series[s].values[k],
                             x = kLeft + slot * (static_cast<double>(k) + 0.1) + bar * static_cast<double>(s);
                // The tooltip uses a step of 1 to keep the digits of whole counts, so 1,500 reads
                // "1.500k".
                out += "<rect class=\"mark\" x=\"" + num(x) + "\" y=\"" + num(f.y(v)) + "\" width=\"" +
                       num(bar - 1) + "\" height=\"" + num(f.bottom - f.y(v)) + "\" fill=\"" +
                       p.series[s].colour + "\"><title>" +
                       xml_escape(c.categories[k] + " " + p.series[s].label + ": " + tick_text(v, 1)) +
                       "</title></rect>\n";
            }
        // Category names go under the last panel, each centred on its slot and not on a single
        // bar.
        if (i + 1 == c.panels.size())
            for (size_t k = 0; k < c.categories.size(); ++k)
                out += text_el(kLeft + slot * (static_cast<double>(k) + 0.5), f.bottom + 20, "middle",
                               "tick-label", c.categories[k]);
    }
    out += x_axis_label_block(height, c.x_label, c.y_label, rows);
    return out + "</svg>\n";
}

}  // namespace inspect
