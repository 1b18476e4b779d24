#include "core/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace corvantile::progress {
namespace {

// A callback that records its calls and answers with `answer`.
struct Recorder {
  std::mutex mu;
  std::vector<std::pair<std::string, double>> calls;
  std::atomic<bool> answer{true};

  ProgressCallback callback() {
    return make_callback([this](std::string_view stage, double f) {
      std::lock_guard lock(mu);
      calls.emplace_back(std::string(stage), f);
      return answer.load();
    });
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return calls.size();
  }
};

TEST(Progress, NothingHappensWithoutAScope) {
  EXPECT_FALSE(is_active());
  EXPECT_FALSE(progress_stage("read", 0.5));
  EXPECT_FALSE(progress_tick(0));
  EXPECT_FALSE(progress_tick(4096));
  EXPECT_FALSE(share_progress());
  std::thread fresh([] {
    EXPECT_FALSE(progress_stage("write", 0.25));
    EXPECT_EQ(last_stage().stage, "");  // nothing stored
    EXPECT_EQ(last_stage().fraction, 0.0);
  });
  fresh.join();
}

TEST(Progress, StagesAreClampedForTheCallbackAndStoredAsGiven) {
  std::thread t([] {
    Recorder rec;
    const ProgressScope scope = install_reporter(rec.callback());
    EXPECT_TRUE(is_active());
    EXPECT_FALSE(progress_stage("read", -0.5));
    EXPECT_EQ(last_stage().fraction, -0.5);
    EXPECT_FALSE(progress_stage("read", 1.7));
    EXPECT_EQ(last_stage().stage, "read");
    EXPECT_EQ(last_stage().fraction, 1.7);
    EXPECT_FALSE(progress_stage("snap", std::numeric_limits<double>::quiet_NaN()));
    ASSERT_EQ(rec.calls.size(), 3u);
    EXPECT_EQ(rec.calls[0], (std::pair<std::string, double>{"read", 0.0}));
    EXPECT_EQ(rec.calls[1], (std::pair<std::string, double>{"read", 1.0}));
    EXPECT_EQ(rec.calls[2].first, "snap");
    EXPECT_TRUE(std::isnan(rec.calls[2].second));
    EXPECT_FALSE(progress_stage("read", 1.7));
    EXPECT_FALSE(progress_tick(4096));  // re-sends the stored stage, clamped
    EXPECT_EQ(rec.calls.back(), (std::pair<std::string, double>{"read", 1.0}));
  });
  t.join();
}

// The check between two steps asks the callback: a stop asked for since
// the last report is seen there, not only at the next one; without a scope
// it asks nothing.
TEST(Progress, TheCheckBetweenStepsAsksTheCallback) {
  EXPECT_FALSE(cancel_requested());
  std::thread t([] {
    Recorder rec;
    const ProgressScope scope = install_reporter(rec.callback());
    progress_stage("merge", 0.5);
    EXPECT_FALSE(cancel_requested());
    EXPECT_EQ(rec.count(), 2u);
    EXPECT_EQ(rec.calls.back(), (std::pair<std::string, double>{"merge", 0.5}));
    rec.answer = false;
    EXPECT_TRUE(cancel_requested());
    EXPECT_TRUE(is_cancelled());
    // Once stopped, every check answers at once.
    EXPECT_TRUE(cancel_requested());
    EXPECT_EQ(rec.count(), 3u);
  });
  t.join();
}

TEST(Progress, TicksReachTheCallbackEvery4096thStep) {
  std::thread t([] {
    Recorder rec;
    const ProgressScope scope = install_reporter(rec.callback());
    // A reporter that never had a stage sends an empty name and 0.
    EXPECT_FALSE(progress_tick(4096));
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0], (std::pair<std::string, double>{"", 0.0}));
    rec.calls.clear();
    progress_stage("weld", 0.25);
    rec.calls.clear();
    for (std::uint64_t step = 0; step <= 8192; ++step) EXPECT_FALSE(progress_tick(step));
    ASSERT_EQ(rec.calls.size(), 3u);  // steps 0, 4096 and 8192
    for (const auto& c : rec.calls) EXPECT_EQ(c, (std::pair<std::string, double>{"weld", 0.25}));
    rec.calls.clear();
    progress_tick(std::uint64_t{1} << 40);
    progress_tick((std::uint64_t{1} << 40) + 1);
    EXPECT_EQ(rec.calls.size(), 1u);
  });
  t.join();
}

TEST(Progress, LoopTicksAnnounceTheirOwnFraction) {
  std::thread t([] {
    EXPECT_FALSE(loop_tick("dedupe", 0, 10));  // no scope: nothing happens
    Recorder rec;
    const ProgressScope scope = install_reporter(rec.callback());
    for (std::uint64_t i = 0; i < 10000; ++i) EXPECT_FALSE(loop_tick("dedupe", i, 10000));
    ASSERT_EQ(rec.calls.size(), 3u);  // indices 0, 4096 and 8192
    EXPECT_EQ(rec.calls[1], (std::pair<std::string, double>{"dedupe", 0.4096}));
    rec.answer = false;
    EXPECT_TRUE(loop_tick("dedupe", 4096, 10000));
    EXPECT_TRUE(loop_tick("dedupe", 4097, 10000));  // reads the cancelled flag
  });
  t.join();
}

// A loop of uneven steps asks the callback by the work its steps did:
// once 65536 units are spent since it last asked, whether in many small
// steps or one large one; in between it reads the flag only.
TEST(Progress, AWorkTickerAsksByTheWorkDone) {
  EXPECT_FALSE(WorkTicker().spend(std::uint64_t{1} << 20));  // no scope: nothing to ask
  std::thread t([] {
    Recorder rec;
    const ProgressScope scope = install_reporter(rec.callback());
    progress_stage("crossings", 0.25);
    WorkTicker ticker;
    // 65535 steps of no work count one unit each: not yet.
    for (int i = 0; i < 65535; ++i) EXPECT_FALSE(ticker.spend(0));
    EXPECT_EQ(rec.count(), 1u);
    EXPECT_FALSE(ticker.spend(0));
    ASSERT_EQ(rec.count(), 2u);
    EXPECT_EQ(rec.calls.back(), (std::pair<std::string, double>{"crossings", 0.25}));
    // One step larger than the span, and one of every unit there is.
    EXPECT_FALSE(ticker.spend(100000));
    EXPECT_FALSE(ticker.spend(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_EQ(rec.count(), 4u);
    rec.answer = false;
    EXPECT_FALSE(ticker.spend(10));  // not asked: the stop isn't seen yet
    EXPECT_TRUE(ticker.spend(65536));
    EXPECT_TRUE(ticker.spend(0));  // the flag, once set
    EXPECT_EQ(rec.count(), 5u);
  });
  t.join();
}

TEST(Progress, AStopAnswerCancelsUntilTheScopeEnds) {
  std::thread t([] {
    Recorder rec;
    {
      const ProgressScope scope = install_reporter(rec.callback());
      rec.answer = false;
      EXPECT_TRUE(progress_stage("dedupe", 0.1));
      EXPECT_TRUE(is_cancelled());
      rec.answer = true;  // too late: the thread stays cancelled
      EXPECT_TRUE(progress_stage("dedupe", 0.2));
      EXPECT_TRUE(progress_tick(0));
      EXPECT_TRUE(progress_tick(1));
      EXPECT_TRUE(progress_tick(4096));
      EXPECT_EQ(rec.calls.size(), 1u);
      EXPECT_EQ(last_stage().fraction, 0.1);  // nothing stored once cancelled
    }
    EXPECT_FALSE(is_cancelled());
    EXPECT_FALSE(is_active());
    EXPECT_FALSE(progress_stage("dedupe", 0.3));
  });
  t.join();
}

TEST(Progress, ScopesNestAndRestoreExactly) {
  std::thread t([] {
    Recorder a, b;
    ProgressScope outer = install_reporter(a.callback());
    {
      const ProgressScope inner = install_reporter(b.callback());
      progress_stage("inner", 0.5);
      b.answer = false;
      EXPECT_TRUE(progress_stage("inner", 0.6));
    }
    EXPECT_TRUE(is_active());
    EXPECT_FALSE(is_cancelled());
    progress_stage("outer", 0.1);
    EXPECT_EQ(a.count(), 1u);
    EXPECT_EQ(b.count(), 2u);
    // The stage outlives scopes: a new scope starts with the last one.
    {
      const ProgressScope empty = install_reporter(nullptr);
      EXPECT_EQ(last_stage().stage, "outer");
      EXPECT_FALSE(progress_stage("quiet", 0.2));  // active, but no callback
    }
    restore_reporter(outer);
    EXPECT_FALSE(is_active());
    restore_reporter(outer);  // ending twice changes nothing
    EXPECT_FALSE(is_active());
  });
  t.join();
}

TEST(Progress, CancelledOuterStateComesBack) {
  std::thread t([] {
    Recorder a;
    const ProgressScope outer = install_reporter(a.callback());
    a.answer = false;
    progress_stage("x", 0);
    ASSERT_TRUE(is_cancelled());
    {
      const ProgressScope inner = install_reporter(a.callback());
      EXPECT_FALSE(is_cancelled());
    }
    EXPECT_TRUE(is_cancelled());
  });
  t.join();
}

TEST(Progress, TheScopeReleasesItsCallback) {
  std::thread t([] {
    Recorder rec;
    ProgressCallback cb = rec.callback();
    {
      const ProgressScope scope = install_reporter(cb);
      EXPECT_EQ(cb.use_count(), 2);
    }
    EXPECT_EQ(cb.use_count(), 1);
  });
  t.join();
}

// Runs `chunks` chunks on `threads` worker threads the way a parallel loop
// hands progress over; `work` runs inside each chunk and returns whether it
// stopped.
template <typename Work>
void run_parallel(const std::shared_ptr<SharedProgress>& shared, int threads, int chunks, Work work) {
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&] {
      for (int c = next++; c < chunks; c = next++) {
        const WorkerScope ws = install_worker(shared);
        work(c);
        shared->counter.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  for (std::thread& th : pool) th.join();
}

TEST(Progress, WorkersReportThroughTheSharedCallback) {
  std::thread t([] {
    Recorder rec;
    const ProgressScope scope = install_reporter(rec.callback());
    const auto shared = share_progress();
    ASSERT_TRUE(shared);
    EXPECT_FALSE(shared->cancel);
    run_parallel(shared, 4, 16, [&](int c) {
      EXPECT_TRUE(is_active());
      EXPECT_FALSE(progress_stage("merge", 0.5 + 0.5 * c / 16.0));
    });
    EXPECT_EQ(shared->counter.load(), 16u);
    EXPECT_EQ(rec.count(), 16u);
    EXPECT_FALSE(absorb_shared(shared));
    // The shared record holds a reference of its own.
    EXPECT_EQ(shared.use_count(), 1);
  });
  t.join();
}

TEST(Progress, AWorkerCancelStopsLaterChunksAndReachesTheCaller) {
  std::thread t([] {
    Recorder rec;
    const ProgressScope scope = install_reporter(rec.callback());
    const auto shared = share_progress();
    ASSERT_TRUE(shared);
    std::atomic<int> stopped_at_start{0};
    // One worker, so the chunk order is fixed: chunk 3 is told to stop.
    run_parallel(shared, 1, 8, [&](int c) {
      if (is_cancelled()) {
        ++stopped_at_start;
        EXPECT_TRUE(progress_tick(1));
        return;
      }
      rec.answer = c != 3;
      progress_stage("merge", c / 8.0);
    });
    EXPECT_TRUE(shared->cancel);
    EXPECT_EQ(stopped_at_start.load(), 4);  // chunks 4 to 7
    EXPECT_FALSE(is_cancelled());           // not before the loop is over
    EXPECT_TRUE(absorb_shared(shared));
    EXPECT_TRUE(is_cancelled());
  });
  t.join();
}

TEST(Progress, WorkersLeaveThePoolThreadsAsTheyFoundThem) {
  std::thread t([] {
    Recorder rec;
    const ProgressScope scope = install_reporter(rec.callback());
    const auto shared = share_progress();
    std::thread worker([&] {
      {
        const WorkerScope ws = install_worker(shared);
        EXPECT_TRUE(is_active());
      }
      EXPECT_FALSE(is_active());
      EXPECT_FALSE(is_cancelled());
    });
    worker.join();
  });
  t.join();
}

TEST(Progress, NothingIsSharedWithoutACallback) {
  std::thread t([] {
    {
      const ProgressScope scope = install_reporter(nullptr);
      EXPECT_FALSE(share_progress());
    }
    // With nothing shared, pool threads keep their own inactive reporters.
    std::thread worker([] {
      const WorkerScope ws = install_worker(nullptr);
      EXPECT_FALSE(is_active());
      EXPECT_FALSE(progress_stage("merge", 0.5));
      EXPECT_FALSE(progress_tick(0));
    });
    worker.join();
  });
  t.join();
}

}  // namespace
}  // namespace corvantile::progress
