// Streaming reader of the text lines of a profile from a byte offset on, with
// the offset of every line; memory stays the same whatever the file's size.
#ifndef VIEWER_LINE_READER_H
#define VIEWER_LINE_READER_H

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace inspect {

// One line as read: its bytes without the line feed and where it starts.
// `complete` is false for a last line that the file ends inside; `overlong`
// when the line exceeded the reader's limit and only its start is kept.
struct text_line {
    std::string_view text;
    uint64_t offset = 0;
    bool complete = true;
    bool overlong = false;
};

class line_reader {
public:
    // Lines longer than any profile line can be are cut at this length.
    static constexpr size_t kMaxLine = size_t{64} * 1024;

    line_reader(FILE* file, uint64_t offset);
    // The next line; false at the end of the file or on a read error.
    bool next(text_line* line);
    bool failed() const { return failed_; }

private:
    bool refill();
    bool skip_rest();
    bool take_line(text_line* line);

    FILE* file_;
    uint64_t offset_;  // file offset of buf_[pos_]
    std::vector<char> buf_;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    bool skip_rest_ = false;
};

}  // namespace inspect

#endif
