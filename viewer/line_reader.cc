// Reads a profile's lines through one fixed buffer: a line never spans more
// than the buffer, and longer runs without a line feed are cut.
#include "line_reader.h"

#include <sys/types.h>

#include <cstring>

namespace inspect {
namespace {
constexpr size_t kBuffer = 1 << 20;
}

line_reader::line_reader(FILE* file, uint64_t offset) : file_(file), offset_(offset), buf_(kBuffer) {
    if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) failed_ = eof_ = true;
}

// Moves the unread bytes to the front and reads more behind them.
bool line_reader::refill() {
    if (eof_) return false;
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    const size_t got = std::fread(buf_.data() + end_, 1, buf_.size() - end_, file_);
    end_ += got;
    if (got == 0) {
        eof_ = true;
        failed_ = std::ferror(file_) != 0;
    }
    return got > 0;
}

// Drops the rest of a line that was cut as overlong, up to its line feed.
bool line_reader::skip_rest() {
    while (skip_rest_) {
        const void* lf = std::memchr(buf_.data() + pos_, '\n', end_ - pos_);
        const size_t used =
            lf ? static_cast<size_t>(static_cast<const char*>(lf) - (buf_.data() + pos_)) + 1 : end_ - pos_;
        pos_ += used;
        offset_ += used;
        if (lf)
            skip_rest_ = false;
        else if (!refill())
            return false;
    }
    return true;
}

// Hands out the line at pos_ when the buffer holds all of it, more than
// kMaxLine of it, or the file's unterminated last line; false when more must be read.
bool line_reader::take_line(text_line* line) {
    const char* start = buf_.data() + pos_;
    const size_t avail = end_ - pos_;
    const void* lf = std::memchr(start, '\n', avail < kMaxLine + 1 ? avail : kMaxLine + 1);
    const bool overlong = lf == nullptr && avail > kMaxLine;
    if (lf == nullptr && !overlong && !(eof_ && avail > 0)) return false;
    const size_t len =
        lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) : (overlong ? kMaxLine : avail);
    line->text = std::string_view(start, len);
    line->offset = offset_;
    line->complete = lf != nullptr;
    line->overlong = overlong;
    const size_t used = lf ? len + 1 : len;
    pos_ += used;
    offset_ += used;
    if (overlong) skip_rest_ = true;
    return true;
}

bool line_reader::next(text_line* line) {
    if (!skip_rest()) return false;
    for (;;) {
        if (take_line(line)) return true;
        // At the end of the file the loop runs once more to hand out a cut last line.
        if (!refill() && (failed_ || end_ == pos_)) return false;
    }
}

}  // namespace inspect
