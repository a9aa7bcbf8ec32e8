// The profile check's entry point and its fixed regions: the header line in
// the first 1084 bytes and the VD lines behind it, each followed by zeros.
#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "check_state.h"
#include "profile_check.h"

namespace inspect {
namespace {

// Decides whether a file is a profile and checks the regions whose place the layout fixes.
// check_profile compares the first bytes with the signature, then runs check_fixed_regions and, if
// that succeeds, check_appended_regions on one shared check_context. The order matters: the header
// gives the device count, the count gives the record offset, and this bounds the VD region. A
// false from a step means that what follows cannot be located or read, so checking stops there;
// other defects are recorded and checking goes on. The file handle belongs to check_profile and is
// closed when it returns.
struct file_closer {
    void operator()(FILE* f) const { std::fclose(f); }
};

// The header line's first four fields never change: a profile begins with
// them, and a file that does not is no profile at all.
std::string profile_signature() {
    // The separator after the fourth field is part of the signature, so a longer number that
    // merely begins with the same digits does not match.
    char text[64];
    std::snprintf(text, sizeof text,
                  DKM_CONV_S32 DKM_SEP_NEXT DKM_CONV_S32 DKM_SEP_NEXT DKM_CONV_S32 DKM_SEP_NEXT DKM_CONV_S64
                      DKM_SEP_NEXT,
                  DKM_PROFILER_MAJOR_VERSION, DKM_PROFILER_MINOR_VERSION, DKM_PROFILER_HEADER_SIZE,
                  static_cast<long long>(DKM_PROFILER_CHECKSUM));
    return text;
}

// The caller sizes bytes to the length it wants, and the string shrinks to what was there.
// Reaching the end of the file is a success with a shorter string; false means a failed seek or a
// read error.
bool read_at(FILE* f, uint64_t offset, std::string* bytes) {
    if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    const size_t got = std::fread(bytes->data(), 1, bytes->size(), f);
    bytes->resize(got);
    return std::ferror(f) == 0;
}

// First non-zero byte of bytes[from, to), or to.
size_t first_nonzero(const std::string& bytes, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (bytes[i] != '\0') return i;
    return to;
}

std::string byte_text(char c) {
    char text[16];
    // The cast matters where char is signed: without it 0xff would be widened to a negative int
    // and print as ffffffff.
    std::snprintf(text, sizeof text, "byte 0x%02x", static_cast<unsigned char>(c));
    return text;
}

// size is an exclusive limit: with a size of 64, 63 characters pass and 64 are a defect. Header
// columns double as byte offsets in the file, since the header line starts at byte 0.
void check_text_length(check_context* ctx, hf id, size_t size) {
    const std::string_view text = ctx->header.text(id);
    if (text.size() >= size)
        ctx->defect(ctx->header.column(id),
                    std::string("header line, field ") + header_field_name(size_t(id)),
                    "at most " + std::to_string(size - 1) + " characters",
                    std::to_string(text.size()) + " characters");
}

// Both limits are allowed values. A value outside them is recorded but stops nothing here; the
// caller decides whether to go on.
void check_range(check_context* ctx, hf id, int64_t lo, int64_t hi) {
    const int64_t v = ctx->header.num(id);
    if (v < lo || v > hi)
        ctx->defect(ctx->header.column(id),
                    std::string("header line, field ") + header_field_name(size_t(id)),
                    "a value from " + std::to_string(lo) + " to " + std::to_string(hi), std::to_string(v));
}

// Field values the writer always gives, and the limits of the others.
void check_header_values(check_context* ctx) {
    ctx->header_value(hf::vd_info_offset, static_cast<int64_t>(dkm_vd_region_offset()),
                      "the VD region's offset");
    ctx->header_value(hf::event_start_offset, static_cast<int64_t>(ctx->record_offset),
                      std::to_string(dkm_vd_region_offset()) + " + " +
                          std::to_string(DKM_PROFILER_VD_INFO_SIZE) +
                          " x num_of_vds, the first record line's offset");
    check_text_length(ctx, hf::description, DKM_DESCRIPTION_SIZE);
    check_text_length(ctx, hf::trace_name, DKM_TRACE_NAME_SIZE);
    check_text_length(ctx, hf::landscape, DKM_LANDSCAPE_SIZE);
    check_range(ctx, hf::unique_id, 0, 65535);
    check_range(ctx, hf::latency_bucket_used, 0, INT32_MAX);
    check_range(ctx, hf::latency_interval, 1, INT32_MAX);
    check_range(ctx, hf::total_threads, 0, INT32_MAX);
    if (ctx->header.num(hf::end_time) < ctx->header.num(hf::start_time))
        ctx->defect(ctx->header.column(hf::end_time), "header line, field end_time",
                    "a time not before start_time " + std::to_string(ctx->header.num(hf::start_time)),
                    std::to_string(ctx->header.num(hf::end_time)));
}

// Header line and its zero padding; false when nothing behind it can be located.
bool check_header_region(check_context* ctx, const std::string& head) {
    const size_t region = dkm_vd_region_offset();
    const size_t lf = head.find('\n');
    if (lf == std::string::npos || lf >= region) {
        // head was requested at the full region size, so a shorter one means that the file ended;
        // at full size the header line itself is wrong.
        if (head.size() < region) {
            ctx->truncated(head.size(), "the rest of the header line and its line feed");
        } else {
            ctx->defect(
                0, "header region",
                "the header line and its line feed within the first " + std::to_string(region) + " bytes",
                "no line feed");
        }
        return false;
    }
    field_error err;
    // The parsed fields point into head, so it has to be a string that lives as long as they are
    // used; check_fixed_regions passes ctx->head.
    if (!parse_header(std::string_view(head).substr(0, lf), &ctx->header, &err)) {
        ctx->defect(err.column, std::string("header line, field ") + header_field_name(err.field),
                    err.expected, err.found);
        return false;
    }
    const size_t pad_end = head.size() < region ? head.size() : region;
    const size_t nonzero = first_nonzero(head, lf + 1, pad_end);
    if (nonzero < pad_end)
        ctx->defect(nonzero, "header region padding", "zero bytes up to byte " + std::to_string(region - 1),
                    byte_text(head[nonzero]));
    ctx->devices = ctx->header.num(hf::num_of_vds);
    if (ctx->devices < 1 || ctx->devices > DKM_PROFILE_MAX_VDS) {
        // The same limits as in the condition, so this call is certain to record the defect. The
        // count sizes the VD region and the device list, hence the stop without a usable one.
        check_range(ctx, hf::num_of_vds, 1, DKM_PROFILE_MAX_VDS);
        return false;
    }
    // Must come before check_header_values, which compares event_start_offset with it.
    ctx->record_offset = dkm_record_region_offset(static_cast<uint64_t>(ctx->devices));
    check_header_values(ctx);
    if (head.size() < region) {
        ctx->truncated(head.size(),
                       "the header region's zero bytes up to byte " + std::to_string(region - 1));
        return false;
    }
    return true;
}

std::string vd_where(size_t device, const char* field) {
    return "VD line " + std::to_string(device) + ", field " + field;
}

// Values every VD line holds whatever the records: its size and the word Reserved.
void check_vd_values(check_context* ctx, size_t i) {
    const vd_found& vd = ctx->vds[i];
    const std::vector<dkm_field_layout>& layout = vd_line_layout();
    const field_value& size = vd.line.f[kVdInfoSize];
    if (size.number != DKM_PROFILER_VD_INFO_SIZE)
        ctx->defect(vd.offset + size.column, vd_where(i, layout[kVdInfoSize].name),
                    std::to_string(DKM_PROFILER_VD_INFO_SIZE), std::string(size.text));
    const field_value& name = vd.line.f[kVdName];
    if (name.text.size() >= DKM_VD_NAME_SIZE)
        ctx->defect(vd.offset + name.column, vd_where(i, layout[kVdName].name),
                    "at most " + std::to_string(DKM_VD_NAME_SIZE - 1) + " characters",
                    std::to_string(name.text.size()) + " characters");
    const size_t cap = vd.line.vd_size_field();
    if (vd.line.f[cap].number < 1)
        ctx->defect(vd.offset + vd.line.f[cap].column, vd_where(i, layout[cap].name),
                    "a capacity of at least 1 GB", std::string(vd.line.f[cap].text));
}

// The VD lines back to back from the VD region's offset, then zeros up to the records.
bool check_vd_region(check_context* ctx) {
    const uint64_t start = dkm_vd_region_offset();
    std::string& region = ctx->vd_region;
    // The fields of the VD lines point into this string, so it lives in the context and must not
    // change once the lines are parsed. read_at shrinks it if the file ends early, which is how
    // short_file is found.
    region.assign(ctx->record_offset - start, '\0');
    if (!read_at(ctx->file, start, &region)) return false;
    const bool short_file = region.size() < ctx->record_offset - start;
    size_t pos = 0;
    ctx->vds.assign(static_cast<size_t>(ctx->devices), vd_found{});
    for (size_t i = 0; i < ctx->vds.size(); ++i) {
        vd_found& vd = ctx->vds[i];
        vd.offset = start + pos;
        // Without a line feed the start of the next VD line is unknown, so the check ends in both
        // cases below. After a short read this is a truncation; otherwise it is a defect of the
        // region.
        const size_t lf = region.find('\n', pos);
        if (lf == std::string::npos) {
            if (short_file)
                ctx->truncated(ctx->size, "the rest of VD line " + std::to_string(i));
            else
                ctx->defect(vd.offset, "VD line " + std::to_string(i), "a line ending within the VD region",
                            "no line feed before byte " + std::to_string(ctx->record_offset));
            return false;
        }
        field_error err;
        // A line with bad fields does not stop the loop: its line feed still shows where the next
        // one starts. parsed is then false, which keeps this device's totals from being compared
        // later.
        vd.parsed = parse_vd(std::string_view(region).substr(pos, lf - pos), &vd.line, &err);
        if (vd.parsed)
            check_vd_values(ctx, i);
        else
            ctx->defect(vd.offset + err.column, vd_where(i, vd_line_layout()[err.field].name), err.expected,
                        err.found);
        pos = lf + 1;
    }
    const size_t nonzero = first_nonzero(region, pos, region.size());
    if (nonzero < region.size())
        ctx->defect(start + nonzero, "VD region padding",
                    "zero bytes up to byte " + std::to_string(ctx->record_offset - 1),
                    byte_text(region[nonzero]));
    // A profile without records and latency lines ends with its VD lines: the
    // writer never writes the zeros it seeks past.
    const bool empty_profile =
        ctx->header.num(hf::num_of_events) == 0 && ctx->header.num(hf::latency_bucket_used) == 0 &&
        static_cast<uint64_t>(ctx->header.num(hf::latency_bucket_offset)) == ctx->record_offset;
    // An empty profile passes although the file is shorter than record_offset;
    // latency_section_offset then falls back to record_offset.
    if (short_file && !empty_profile) {
        ctx->truncated(ctx->size,
                       "the VD region's zero bytes up to byte " + std::to_string(ctx->record_offset - 1));
        return false;
    }
    return true;
}

std::string plural(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void check_context::header_value(hf id, int64_t expected, const std::string& why) {
    if (header.num(id) != expected)
        defect(header.column(id), std::string("header line, field ") + header_field_name(size_t(id)),
               std::to_string(expected) + " (" + why + ")", std::to_string(header.num(id)));
}

bool check_fixed_regions(check_context* ctx) {
    ctx->head.assign(dkm_vd_region_offset(), '\0');
    if (!read_at(ctx->file, 0, &ctx->head)) return false;
    // The order of the two calls matters: check_vd_region uses the device count and record_offset
    // that the header check sets.
    return check_header_region(ctx, ctx->head) && check_vd_region(ctx);
}

check_result check_profile(const std::string& path) {
    check_result result;
    std::unique_ptr<FILE, file_closer> file(std::fopen(path.c_str(), "rb"));
    if (!file || fseeko(file.get(), 0, SEEK_END) != 0) {
        result.message = path + ": cannot be read: " + std::strerror(errno);
        return result;
    }
    check_context ctx;
    ctx.file = file.get();
    ctx.size = static_cast<uint64_t>(ftello(file.get()));
    ctx.result = &result;
    std::string head(profile_signature().size(), '\0');
    if (!read_at(ctx.file, 0, &head)) {
        result.message = path + ": cannot be read: " + std::strerror(errno);
        return result;
    }
    if (head.empty()) {
        result.message = path + ": not a profile: the file is empty";
        return result;
    }
    // Just as many bytes as the file has are compared: a 3-byte file holding the first 3 bytes of
    // the signature goes on and is reported as truncated, not as a foreign file.
    if (head != profile_signature().substr(0, head.size())) {
        result.message = path + ": not a profile: it does not begin with \"" + profile_signature() + "\"";
        return result;
    }
    if (check_fixed_regions(&ctx)) check_appended_regions(&ctx);
    // read_at's callers stop on a read error without recording a defect, so without this test a
    // half-read file could come out as valid. The error takes precedence over defects already
    // recorded.
    if (std::ferror(ctx.file)) {
        result.message = path + ": cannot be read: " + std::strerror(errno);
        result.status = kUnreadable;
        return result;
    }
    result.devices = static_cast<uint64_t>(ctx.devices);
    // count() includes defects that the list did not keep, so the status and the number in the
    // message cover them too.
    result.status = result.defects.count() == 0 ? kValid : kDefects;
    result.message = result.status == kValid
                         ? "valid profile: " + plural(result.devices, "device", "devices") + ", " +
                               plural(result.records, "I/O record", "I/O records") + ", " +
                               plural(result.latency_lines, "latency bucket", "latency buckets")
                         : path + ": " + plural(result.defects.count(), "defect", "defects") +
                               (result.truncated ? " (truncated profile)" : "");
    return result;
}

}  // namespace inspect
