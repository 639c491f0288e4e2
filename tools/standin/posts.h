#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "standin/home.h"

// What the service shows of a home's posts. Every address is absolute, under `base` (scheme,
// host and port, no trailing "/"), as the real service gives them.
namespace tovrin::standin {

// Video posts carry a JPEG still as their picture, as photo posts carry theirs.
bool pictureIsJpeg(const PostInfo& p);
std::string photoUrl(std::string_view base, const Home& home, std::uint32_t number);

// One page of the post list: the posts `numbers`, in that order.
std::string pageJson(std::string_view base, const Home& home,
                     const std::vector<std::uint32_t>& numbers, std::uint32_t totalCount,
                     std::int64_t lastDate);
std::string postJson(std::string_view base, const Home& home, std::uint32_t number);

// The post's page, which names a video post's file in a `var playData_HURL = "...";` line.
std::string detailHtml(std::string_view base, const Home& home, std::uint32_t number);

}  // namespace tovrin::standin
