/*
 * Turns a stop reason into log text, and a channel's settings with one transfer's bounds into the
 * limits for that transfer.
 */
#include "http/IHttpChannel.h"

#include <algorithm>
#include <chrono>

std::string HttpStopText(HttpStop stop, int status) {
    switch (stop) {
        case HttpStop::None:
            return "completed";
        case HttpStop::Unusable:
            return "unusable channel";
        case HttpStop::Status:
            return "status " + std::to_string(status);
        case HttpStop::TimedOut:
            return "time-out";
        case HttpStop::Stalled:
            return "stalled";
        case HttpStop::TooSlow:
            return "too slow";
        case HttpStop::TooLarge:
            return "too large";
        case HttpStop::Cancelled:
            return "cancelled";
        case HttpStop::LocalFile:
            return "local write error";
        case HttpStop::Network:
            return "network error";
        case HttpStop::Observer:
            return "observer error";
        case HttpStop::Range:
            return "range mismatch";
    }
    // Reached only by a value that is no enumerator, since every case above returns.
    return "completed";
}

TransferLimits IHttpChannel::LimitsFor(const HttpBounds& bounds, const HttpResume* resume) const {
    TransferLimits limits;
    limits.answer = std::chrono::milliseconds(timeout);
    limits.stall = std::chrono::milliseconds(stallTimeout);
    limits.total = std::chrono::milliseconds(bounds.deadlineMs);
    // A zero window also zeroes the rate, so either setting at 0 turns the floor off.
    limits.floorBytesPerSecond = floorWindow ? floorBytesPerSecond : 0;
    limits.floorWindow = std::chrono::milliseconds(floorWindow);
    limits.maxBytes = std::min(bounds.maxBytes, kHttpMaxBody);
    // With to at or below from there is no region and the cap stands; from 100 and to 300 lower it
    // to 200, unless bounds.maxBytes is smaller still.
    if (resume && resume->to > resume->from)
        limits.maxBytes = std::min(limits.maxBytes, resume->to - resume->from);
    return limits;
}
