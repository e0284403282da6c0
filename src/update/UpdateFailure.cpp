/*
 * Turns a failure into one line of text: from the recorded step, file, URL and reason when a step
 * is set, otherwise from a fixed phrase for the code.
 */
#include "update/UpdateFailure.h"

#include "update/CPUpdate.h"

namespace {

const char* CodeMeaning(int code) {
    switch (code) {
        case UPDATE_ERROR_LOAD_HEADER:
            return "no readable local item list";
        case UPDATE_ERROR_VERSION:
            return "no mirror delivered a version file";
        case UPDATE_ERROR_THREAD:
            return "the update thread did not start";
        case UPDATE_ERROR_CREATE_HTTP:
            return "no mirror usable";
        case UPDATE_ERROR_DOWNLOAD_LIST:
            return "the item list was not fetched";
        case UPDATE_ERROR_LOAD_ITEM:
            return "the item list was not loaded";
        case UPDATE_ERROR_CHECK_CANCEL:
        case UPDATE_ERROR_CANCEL:
            return "cancelled";
        case UPDATE_ERROR_WORKER_THREAD:
            return "a download thread did not start";
        case UPDATE_ERROR_ITEMS_LEFT:
            return "items were left unfetched";
        default:
            return "failed";
    }
}

}  // namespace

std::string UpdateFailure::Line(int code) const {
    const std::string suffix = " (code " + std::to_string(code) + ")";
    // Only step is tested, so a file, URL or reason recorded without one does not appear.
    if (IsEmpty()) return CodeMeaning(code) + suffix;
    // Step "item", file "a.zip", no URL, reason "status 404" and code 7 give "item failed: a.zip:
    // status 404 (code 7)".
    std::string line = step + " failed";
    if (!file.empty() || !url.empty()) line += ":";
    if (!file.empty()) line += " " + file;
    if (!url.empty()) line += (file.empty() ? " " : " from ") + url;
    if (!reason.empty()) line += ": " + reason;
    return line + suffix;
}
