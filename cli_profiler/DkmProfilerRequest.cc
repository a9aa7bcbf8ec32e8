// Building and releasing the conversion request of one profiler command.
#include "DkmProfilerRequest.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

// Allocates and frees the buffers behind a conversion request, and offers helpers that copy, split
// and check paths and sizes. dkm_request_create makes its buffers all or not at all, and
// dkm_request_release resets the owner pointers to null, so it can follow a failed create or run
// twice. inTrace and procInfo start null; what a caller puts there must come from the malloc
// family, as dkm_path_copy's result does.
DkmRequest gDkmRequest;

static_assert(DKM_OUTPUT_NAME_BUF_SIZE >= (DKM_PATH_SIZE - 1) + sizeof ".dt",
              "the longest accepted output name with its \".dt\" and terminator fits");

// The request must hold no buffers on entry, because its pointers are overwritten without being
// freed.
bool dkm_request_create(DkmRequest* req, U32 devNum) {
    *req = DkmRequest{};
    req->inp = static_cast<dkm_converter_inp_t*>(std::calloc(1, sizeof(dkm_converter_inp_t)));
    // calloc may return null for a count of zero, which would look like a failure, so at least one
    // element is requested.
    req->devNames = static_cast<char*>(std::calloc(devNum ? devNum : 1, DKM_DEV_NAME_SIZE));
    char** list = static_cast<char**>(std::calloc(devNum ? devNum : 1, sizeof(char*)));
    req->traceName = static_cast<char*>(std::calloc(1, DKM_OUTPUT_NAME_BUF_SIZE));
    if (!req->inp || !req->devNames || !list || !req->traceName) {
        // The list is not yet linked into the request, so release would not find it.
        std::free(list);
        if (req->inp) req->inp->dev_list = nullptr;
        dkm_request_release(req);
        return false;
    }
    // Name i starts at i * 32 in the one block, so name 2 starts at byte 64.
    for (U32 i = 0; i < devNum; ++i) list[i] = req->devNames + static_cast<size_t>(i) * DKM_DEV_NAME_SIZE;
    req->inp->dev_list = list;
    req->inp->dev_num = devNum;
    req->inp->trace_name = req->traceName;
    return true;
}

void dkm_request_release(DkmRequest* req) {
    // dev_list is reachable only through inp and has to go first.
    if (req->inp) std::free(req->inp->dev_list);
    std::free(req->inp);
    std::free(req->devNames);
    std::free(req->traceName);
    std::free(req->inTrace);
    std::free(req->procInfo);
    *req = DkmRequest{};
}

char* dkm_path_copy(const std::string& text) {
    char* buf = static_cast<char*>(std::calloc(1, DKM_PATH_SIZE));
    // The last byte stays zero from calloc, so a cut text is still terminated.
    if (buf) std::strncpy(buf, text.c_str(), DKM_PATH_SIZE - 1);
    return buf;
}

std::string dkm_second_component(const std::string& path) {
    int index = 0;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        if (end > pos && ++index == 2) return path.substr(pos, end - pos);
        pos = end + 1;
    }
    return "";
}

bool dkm_valid_capture_path(const std::string& path) {
    static const char prefix[] = "/dev/";
    if (path.compare(0, sizeof prefix - 1, prefix) != 0 || path.size() == sizeof prefix - 1) return false;
    for (size_t i = sizeof prefix - 1; i < path.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        // The test against 127 keeps letters of other locales out; '/' fails too, so
        // /dev/mapper/vg is refused.
        if (c > 127 || !std::isalnum(c)) return false;
    }
    return true;
}

int dkm_size_gb(const std::string& text) {
    // A fraction is cut, not rounded ("499.7" gives 499), and text without a leading number gives
    // 0.
    return std::atoi(text.c_str());
}
