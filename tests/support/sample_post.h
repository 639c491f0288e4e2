#pragma once

#include <string>
#include <utility>

#include "core/model.h"

namespace tovrin::test {

// A post of home "h" with a title holding "<" and ">", created on 2019-07-01 09:05:03 UTC.
inline Post samplePost(std::string id, std::string type, std::string mediaType,
                       std::string image = "") {
  Post p;
  p.id = std::move(id);
  p.homeID = "h";
  p.title = "t<" + p.id + ">";
  p.summary.type = std::move(type);
  p.summary.mediaType = std::move(mediaType);
  p.summary.image = std::move(image);
  p.createdAt = 1561971903000;
  return p;
}

}  // namespace tovrin::test
