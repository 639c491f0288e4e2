#include "gui/gui_queue.h"

#include <gtest/gtest.h>
#include <wx/app.h>

#include <mutex>
#include <vector>

#include "core/stop_token.h"
#include "gui_test.h"

namespace tovrin::gui {
namespace {

class GuiQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::haveDisplay()) GTEST_SKIP() << "no display";
  }
  // Only ever touched on the GUI thread, where closures run.
  std::vector<int> ran_;
};

TEST_F(GuiQueueTest, RunsClosuresFromAllThreadsInTheOrderTheyWerePosted) {
  GuiQueue gui;
  gui.open();
  constexpr int kThreads = 4;
  constexpr int kEach = 300;
  // Posting under one lock gives the posts a single order; the closures must run in it.
  std::mutex posting;
  int next = 0;
  {
    std::vector<JThread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) {
          std::lock_guard lock(posting);
          gui.post([this, n = next++] { ran_.push_back(n); });
        }
      });
    }
  }
  ASSERT_TRUE(test::runLoopUntil([&] { return ran_.size() == kThreads * kEach; }));
  for (int i = 0; i < kThreads * kEach; ++i) ASSERT_EQ(ran_[static_cast<std::size_t>(i)], i);
}

TEST_F(GuiQueueTest, KeepsWhatIsPostedBeforeTheToolkitRunsUntilOpen) {
  GuiQueue gui;
  gui.post([this] { ran_.push_back(1); });
  gui.post([this] { ran_.push_back(2); });
  wxTheApp->ProcessPendingEvents();
  EXPECT_TRUE(ran_.empty());
  gui.open();
  gui.post([this] { ran_.push_back(3); });
  ASSERT_TRUE(test::runLoopUntil([&] { return ran_.size() == 3; }));
  EXPECT_EQ(ran_, (std::vector<int>{1, 2, 3}));
}

TEST_F(GuiQueueTest, DropsEverythingOnceClosed) {
  auto gui = std::make_unique<GuiQueue>();
  gui->open();
  gui->post([this] { ran_.push_back(1); });  // queued, not run yet
  gui->close();
  gui->post([this] { ran_.push_back(2); });  // after the close
  gui.reset();
  // The toolkit runs closures in order: once a later one has run, the dropped ones had their
  // turn.
  GuiQueue later;
  later.open();
  later.post([this] { ran_.push_back(3); });
  ASSERT_TRUE(test::runLoopUntil([&] { return !ran_.empty(); }));
  EXPECT_EQ(ran_, std::vector<int>{3});
}

}  // namespace
}  // namespace tovrin::gui
