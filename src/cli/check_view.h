#pragma once

#include "catalog/verify.h"

namespace tovrin::cli {

// Shows a check of a home's files (--verify) on standard error: its lines as they come, and on a
// terminal a live status line below them. On the check's own thread.
class CheckView final : public catalog::CheckObserver {
 public:
  explicit CheckView(bool statusLine) : statusLine_(statusLine) {}
  void onEvent(const catalog::CheckEvent& event) override;

 private:
  const bool statusLine_;
  bool statusShown_ = false;
};

}  // namespace tovrin::cli
