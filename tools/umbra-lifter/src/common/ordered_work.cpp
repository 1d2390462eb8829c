#include "common/ordered_work.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace umbra {

namespace {

constexpr size_t kMaxWorkers = 8;

// The state the workers and the calling thread share, all under `mutex`.
struct OrderedState {
  std::mutex mutex;
  std::condition_variable finished;  // a task finished
  size_t next = 0;                   // the next task to start
  bool stop = false;
  std::vector<char> done;
  std::vector<std::exception_ptr> errors;
};

// The workers, told to stop and joined however the calling thread leaves.
class WorkerThreads {
 public:
  explicit WorkerThreads(OrderedState& state) : state_(state) {}
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;
  ~WorkerThreads() {
    {
      const std::lock_guard<std::mutex> lock(state_.mutex);
      state_.stop = true;
    }
    for (std::thread& t : threads_) t.join();
  }
  std::vector<std::thread>& threads() { return threads_; }

 private:
  OrderedState& state_;
  std::vector<std::thread> threads_;
};

}  // namespace

size_t worker_count(size_t tasks) {
  const size_t hardware = std::thread::hardware_concurrency();
  return std::max<size_t>(1, std::min({hardware, kMaxWorkers, tasks}));
}

bool run_ordered(size_t count, size_t workers, const std::function<void(size_t, size_t)>& do_task,
                 const std::function<bool(size_t)>& take) {
  if (workers <= 1 || count <= 1) {
    for (size_t i = 0; i < count; ++i) {
      do_task(i, 0);
      if (!take(i)) return false;
    }
    return true;
  }

  OrderedState state;
  state.done.assign(count, 0);
  state.errors.resize(count);
  const auto work = [&](size_t worker) {
    for (;;) {
      size_t task = 0;
      {
        const std::lock_guard<std::mutex> lock(state.mutex);
        if (state.stop || state.next >= count) return;
        task = state.next++;
      }
      std::exception_ptr error;
      try {
        do_task(task, worker);
      } catch (...) {
        error = std::current_exception();
      }
      {
        const std::lock_guard<std::mutex> lock(state.mutex);
        state.errors[task] = error;
        state.done[task] = 1;
      }
      state.finished.notify_one();
    }
  };

  WorkerThreads pool(state);
  pool.threads().reserve(workers);
  for (size_t w = 0; w < workers; ++w) pool.threads().emplace_back(work, w);
  for (size_t i = 0; i < count; ++i) {
    std::exception_ptr error;
    {
      std::unique_lock<std::mutex> lock(state.mutex);
      state.finished.wait(lock, [&] { return state.done[i] != 0; });
      error = state.errors[i];
    }
    if (error) std::rethrow_exception(error);
    if (!take(i)) return false;
  }
  return true;
}

}  // namespace umbra
