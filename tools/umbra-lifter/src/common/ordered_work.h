// Work that can run on several threads but whose results are used one after the other in
// a fixed order: task i is done on some worker thread, then taken on the calling thread,
// always in the order 0, 1, 2, ... whatever order the workers finish in.
#pragma once

#include <cstddef>
#include <functional>

namespace umbra {

// The threads to use for `tasks` tasks: the machine's hardware threads, at most 8 and
// at most one per task, at least one.
size_t worker_count(size_t tasks);

// Runs do_task(i, worker) for each i in [0, count), with `worker` in [0, workers) naming
// the thread it runs on (no two tasks of one worker run at the same time), and
// take(i) on the calling thread for each i in order once do_task(i) has finished.
// When take returns false no further task starts, the running ones finish and the
// result is false. An exception thrown by do_task(i) is thrown again on the calling
// thread where take(i) would have been called. With one worker everything runs on the
// calling thread, each task taken as soon as it is done.
bool run_ordered(size_t count, size_t workers, const std::function<void(size_t task, size_t worker)>& do_task,
                 const std::function<bool(size_t task)>& take);

}  // namespace umbra
