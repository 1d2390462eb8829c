/*
 * Runs run_ordered with one and with several workers and records what its two callables see. The
 * first does a task's work on some worker; the second takes the finished task, and its return
 * value decides whether the run goes on. The tests expect ascending order whichever task finishes
 * first, false after a refusal, and a task's exception passed to the caller. worker_count is
 * checked for its limits.
 */
#include "common/ordered_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace umbra {
namespace {

// Work that grows toward the first tasks, so that later tasks tend to finish first.
uint64_t busy_work(size_t task, size_t count) {
  uint64_t x = task + 1;
  // Of 200 tasks, task 0 runs 400000 rounds and task 199 runs 2000. A task above count would wrap
  // the unsigned difference.
  for (size_t k = 0; k < (count - task) * 2000; ++k) x = x * 6364136223846793005u + 1442695040888963407u;
  return x;
}

TEST(OrderedWork, TakesEveryTaskOnceInOrderWithItsResult) {
  constexpr size_t kCount = 200;
  for (const size_t workers : {1u, 2u, 5u, 8u}) {
    SCOPED_TRACE(workers);
    std::vector<uint64_t> results(kCount, 0);
    std::vector<int> busy(workers, 0);
    std::atomic<bool> overlapped{false};
    std::vector<size_t> taken;
    const bool done = run_ordered(
        kCount, workers,
        [&](size_t task, size_t worker) {
          // Stops this callable before a bad index reaches busy.
          ASSERT_LT(worker, workers);
          if (busy[worker]++ != 0) overlapped = true;  // one task at a time per worker
          results[task] = busy_work(task, kCount);
          --busy[worker];
        },
        [&](size_t task) {
          EXPECT_EQ(results[task], busy_work(task, kCount));
          taken.push_back(task);
          return true;
        });
    EXPECT_TRUE(done);
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(taken.size(), kCount);
    for (size_t i = 0; i < kCount; ++i) EXPECT_EQ(taken[i], i);
  }
}

TEST(OrderedWork, StopsWhenATaskIsRefused) {
  constexpr size_t kCount = 500;
  for (const size_t workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    std::vector<size_t> taken;
    const bool done = run_ordered(
        kCount, workers, [&](size_t, size_t) {},
        [&](size_t task) {
          taken.push_back(task);
          // Task 5 is refused after it was recorded, so the list ends with 5.
          return task < 5;
        });
    EXPECT_FALSE(done);
    EXPECT_EQ(taken, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
  }
}

TEST(OrderedWork, AFailedTaskThrowsAtItsTurn) {
  for (const size_t workers : {1u, 3u}) {
    SCOPED_TRACE(workers);
    std::vector<size_t> taken;
    EXPECT_THROW(run_ordered(
                     40, workers,
                     [&](size_t task, size_t) {
                       // Tasks 0 to 2 must still be taken first, even if task 3 fails early.
                       if (task == 3) throw std::runtime_error("task 3");
                     },
                     [&](size_t task) {
                       taken.push_back(task);
                       return true;
                     }),
                 std::runtime_error);
    EXPECT_EQ(taken, (std::vector<size_t>{0, 1, 2}));
  }
}

TEST(OrderedWork, WorkerCountIsBounded) {
  EXPECT_EQ(worker_count(0), 1u);
  EXPECT_EQ(worker_count(1), 1u);
  EXPECT_GE(worker_count(1000), 1u);
  EXPECT_LE(worker_count(1000), 8u);
  EXPECT_LE(worker_count(3), 3u);
}

}  // namespace
}  // namespace umbra
