// What the viewer and its model loader (a process of its own) say to each
// other over the loader's standard input and output: a request names a
// model file, a reply carries the model's bytes or why it was not loaded.
// Each starts with a fixed header that says how many bytes follow.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct LoaderRequest {
    std::string path;
    bool full = false;  // materials and the renderer's winding, or geometry only
};

inline constexpr uint32_t kMaxRequestPath = 4096;
inline constexpr size_t kRequestHeaderBytes = 12;
inline constexpr size_t kReplyHeaderBytes = 16;
// The longest reason a reply may give.
inline constexpr uint64_t kMaxReplyText = 1024;

// The request's header and its path.
std::vector<uint8_t> EncodeRequest(const LoaderRequest& request);
// The path length a request header announces (the path follows) and the
// request's mode; nothing for a header that is no request's.
std::optional<uint32_t> RequestPathLength(const uint8_t* header, bool* full);

struct LoaderReply {
    bool loaded = false;  // a model follows, else the reason's text
    uint64_t length = 0;
};
std::vector<uint8_t> EncodeReplyHeader(const LoaderReply& reply);
// Nothing for a header that is no reply's, or announces more than a reply
// may hold (a model past the limits of a stage model, a long text).
std::optional<LoaderReply> DecodeReplyHeader(const uint8_t* header);
