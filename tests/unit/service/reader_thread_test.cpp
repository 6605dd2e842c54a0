// The hand-over between the service's loop and the readers' thread: order, the thread work runs
// on, and nothing delivered once the receiver closed its mailbox.
#include "reader_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "loop_context.h"

namespace wyn::service {
namespace {

// Iterates the calling thread's own context until `done` holds (or a generous bound).
template <class Done>
bool RunUntil(GMainContext* context, Done done) {
  for (int i = 0; i < 100000 && !done(); ++i) {
    g_main_context_iteration(context, TRUE);
  }
  return done();
}

TEST(MailboxTest, RunsPostsFromOtherThreadsInOrderOnTheReceiversThread) {
  ServiceContext own;
  Mailbox mailbox(own.Get());
  std::vector<int> seen;
  bool foreign = false;
  const auto me = std::this_thread::get_id();
  std::thread poster([&] {
    for (int i = 0; i < 500; ++i) {
      mailbox.Post([&, i] {
        foreign = foreign || std::this_thread::get_id() != me;
        seen.push_back(i);
      });
    }
  });
  poster.join();
  ASSERT_TRUE(RunUntil(own.Get(), [&] { return seen.size() == 500; }));
  EXPECT_FALSE(foreign);
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(seen[i], i);
  }
}

TEST(MailboxTest, AClosedMailboxDropsWhatWasQueuedAndWhatComesLater) {
  ServiceContext own;
  Mailbox mailbox(own.Get());
  int ran = 0;
  mailbox.Post([&] { ++ran; });
  mailbox.Close();
  mailbox.Post([&] { ++ran; });
  while (g_main_context_iteration(own.Get(), FALSE)) {
  }
  EXPECT_EQ(ran, 0);
}

TEST(ReaderThreadTest, WorkRunsInOrderOnAThreadThatOwnsTheDefaultContext) {
  ServiceContext own;  // as in the service: its loop is not the default context
  std::vector<int> order;
  std::atomic<bool> ownsDefault{false};
  std::thread::id readerId;
  {
    ReaderThread reader;
    reader.Post([&] { order.push_back(1); });
    reader.Call([&] {
      order.push_back(2);
      readerId = std::this_thread::get_id();
      ownsDefault = g_main_context_is_owner(g_main_context_default()) != FALSE;
    });
    EXPECT_THROW(reader.Call([] { throw std::runtime_error("a failing step"); }),
                 std::runtime_error);
    reader.Post([&] { order.push_back(3); });
  }  // the thread runs what was posted before it stops
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_NE(readerId, std::this_thread::get_id());
  EXPECT_TRUE(ownsDefault);
}

}  // namespace
}  // namespace wyn::service
