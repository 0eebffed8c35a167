// A watch on the tracked allocator: the live blocks (and, unless told otherwise, the
// live bytes) must be the same at the check as at the start. The check runs at the end
// of the scope, or earlier through Check(); fixtures that start and check around their
// own set-up and clean-up call Restart() and Check() themselves.
#pragma once
#include <gtest/gtest.h>

#include "engine/system/memory.h"

class LeakWatch {
 public:
  enum class Count { BlocksAndBytes, BlocksOnly };

  explicit LeakWatch(Count count = Count::BlocksAndBytes) : count_(count) { Restart(); }
  ~LeakWatch() {
    if (!checked_) Check();
  }
  LeakWatch(const LeakWatch&) = delete;
  LeakWatch& operator=(const LeakWatch&) = delete;

  // Takes the totals again as the new start.
  void Restart() {
    GetMemTotals(&bytes_, &blocks_);
    checked_ = false;
  }

  // Compares the totals now; the end of the scope then compares nothing more.
  void Check() {
    checked_ = true;
    int bytes = 0, blocks = 0;
    GetMemTotals(&bytes, &blocks);
    EXPECT_EQ(blocks, blocks_) << "tracked blocks leaked";
    if (count_ == Count::BlocksAndBytes) {
      EXPECT_EQ(bytes, bytes_) << "tracked bytes leaked";
    }
  }

 private:
  Count count_;
  bool checked_ = false;
  int bytes_ = 0;
  int blocks_ = 0;
};
