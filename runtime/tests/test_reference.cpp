#include "runtime/text/TMV_Reference.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// Counts its own deletions in a counter the test owns.
class Counted {
 public:
  explicit Counted(std::atomic<int>* deletions) : m_deletions(deletions) {}
  virtual ~Counted() { ++*m_deletions; }

  TMV_Reference<Counted> link;  // another handle held inside the object

 private:
  std::atomic<int>* m_deletions;
};

class Derived : public Counted {
 public:
  using Counted::Counted;
};

TEST(ReferenceNull, holds_nothing_and_releases_nothing) {
  TMV_Reference<Counted> empty;
  EXPECT_TRUE(empty.IsNull());
  EXPECT_FALSE(empty);
  EXPECT_TRUE(empty.IsThreadSafe());
  TMV_Reference<Counted> fromNull(nullptr);
  EXPECT_TRUE(fromNull.IsNull());
  fromNull.Release();
  EXPECT_TRUE(fromNull.IsNull());
  TMV_Reference<Counted> copy(fromNull);
  EXPECT_TRUE(copy.IsNull());
  EXPECT_TRUE(copy == empty);
}

TEST(ReferenceRelease, last_of_three_handles_deletes_in_every_order) {
  int order[] = {0, 1, 2};
  do {
    std::atomic<int> deletions{0};
    TMV_Reference<Counted> handles[3];
    handles[0] = new Counted(&deletions);
    handles[1] = handles[0];
    handles[2] = handles[1];
    handles[order[0]].Release();
    handles[order[1]].Release();
    EXPECT_EQ(0, deletions) << order[0] << order[1] << order[2];
    EXPECT_FALSE(handles[order[2]].IsNull());
    handles[order[2]].Release();
    EXPECT_EQ(1, deletions) << order[0] << order[1] << order[2];
    for (auto& handle : handles) EXPECT_TRUE(handle.IsNull());
  } while (std::next_permutation(order, order + 3));
}

TEST(ReferenceAssign, self_assignment_changes_nothing) {
  std::atomic<int> deletions{0};
  {
    TMV_Reference<Counted> handle(new Counted(&deletions));
    Counted* object = handle.AsPointer();
    TMV_Reference<Counted>& alias = handle;
    handle = alias;
    handle.Assign(alias);
    handle = object;  // the object it already holds
    EXPECT_EQ(object, handle.AsPointer());
    EXPECT_EQ(0, deletions);
  }
  EXPECT_EQ(1, deletions);
}

TEST(ReferenceAssign, releases_the_old_object_and_shares_the_new_one) {
  std::atomic<int> oldDeletions{0};
  std::atomic<int> newDeletions{0};
  TMV_Reference<Counted> target(new Counted(&oldDeletions));
  TMV_Reference<Counted> source(new Counted(&newDeletions));
  target = source;
  EXPECT_EQ(1, oldDeletions);
  EXPECT_TRUE(target == source);
  source.Release();
  EXPECT_EQ(0, newDeletions);
  target = new Counted(&oldDeletions);
  EXPECT_EQ(1, newDeletions);
  target = nullptr;
  EXPECT_EQ(2, oldDeletions);
  EXPECT_TRUE(target.IsNull());
}

TEST(ReferenceAssign, may_take_a_handle_held_inside_the_old_object) {
  // The old object owns the source handle: releasing it first would leave the
  // source dangling (ASan reports that).
  std::atomic<int> deletions{0};
  TMV_Reference<Counted> handle(new Counted(&deletions));
  handle->link = new Counted(&deletions);
  Counted* inner = handle->link.AsPointer();
  handle = handle->link;
  EXPECT_EQ(1, deletions);
  EXPECT_EQ(inner, handle.AsPointer());
  handle.Release();
  EXPECT_EQ(2, deletions);
}

TEST(ReferenceAssign, pointer_assignment_keeps_the_handles_flag) {
  std::atomic<int> deletions{0};
  TMV_Reference<Counted> unguarded(new Counted(&deletions), false);
  EXPECT_FALSE(unguarded.IsThreadSafe());
  unguarded = new Counted(&deletions);
  EXPECT_FALSE(unguarded.IsThreadSafe());
  TMV_Reference<Counted> guarded(new Counted(&deletions));
  unguarded = guarded;  // a handle copy takes the other's flag
  EXPECT_TRUE(unguarded.IsThreadSafe());
  EXPECT_EQ(2, deletions);
}

TEST(ReferenceEquality, compares_object_pointers) {
  std::atomic<int> deletions{0};
  TMV_Reference<Counted> a(new Counted(&deletions));
  TMV_Reference<Counted> b(new Counted(&deletions));
  TMV_Reference<Counted> a2(a);
  EXPECT_TRUE(a == a2);
  EXPECT_FALSE(a != a2);
  EXPECT_TRUE(a != b);
  EXPECT_TRUE(a == a.AsPointer());
  EXPECT_TRUE(TMV_Reference<Counted>() == nullptr);
}

TEST(ReferenceDetach, last_handle_gives_up_the_object_without_deleting_it) {
  std::atomic<int> deletions{0};
  TMV_Reference<Counted> handle(new Counted(&deletions));
  Counted* expected = handle.AsPointer();
  Counted* object = handle.Detach();
  EXPECT_EQ(expected, object);
  EXPECT_TRUE(handle.IsNull());
  handle.Release();
  EXPECT_EQ(0, deletions);
  delete object;
  EXPECT_EQ(1, deletions);
  EXPECT_EQ(nullptr, TMV_Reference<Counted>().Detach());
}

TEST(ReferenceDetach, refuses_while_other_handles_share_the_object) {
  std::atomic<int> deletions{0};
  TMV_Reference<Counted> handle(new Counted(&deletions));
  TMV_Reference<Counted> other(handle);
  EXPECT_EQ(nullptr, handle.Detach());
  EXPECT_TRUE(handle == other);
  other.Release();
  EXPECT_EQ(0, deletions);
  Counted* object = handle.Detach();  // now the last one
  ASSERT_NE(nullptr, object);
  delete object;
  EXPECT_EQ(1, deletions);
}

TEST(ReferenceUpcast, base_handle_shares_the_count_of_the_derived_one) {
  std::atomic<int> deletions{0};
  TMV_Reference<Derived> derived(new Derived(&deletions));
  TMV_Reference<Counted> base(derived);
  EXPECT_TRUE(base == derived);
  derived.Release();
  EXPECT_EQ(0, deletions);
  base.Release();
  EXPECT_EQ(1, deletions);
}

TEST(ReferenceMove, moves_the_share_without_counting) {
  std::atomic<int> deletions{0};
  TMV_Reference<Counted> source(new Counted(&deletions));
  TMV_Reference<Counted> target(std::move(source));
  EXPECT_TRUE(source.IsNull());  // NOLINT: moved-from state is defined
  target = TMV_Reference<Counted>(new Counted(&deletions));
  EXPECT_EQ(1, deletions);
  target.Release();
  EXPECT_EQ(2, deletions);
}

TEST(ReferenceThreads, concurrent_copies_and_releases_delete_exactly_once) {
  constexpr int kThreads = 8;
  constexpr int kCopies = 2000;
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> deletions{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    {
      TMV_Reference<Counted> shared(new Counted(&deletions));
      for (int t = 0; t < kThreads; ++t) {
        // Each thread starts from its own copy so the last release may fall
        // on any of them.
        threads.emplace_back([own = shared, &go, &deletions]() mutable {
          while (!go) std::this_thread::yield();
          for (int i = 0; i < kCopies; ++i) {
            TMV_Reference<Counted> copy(own);
            TMV_Reference<Counted> another;
            another = copy;
          }
          EXPECT_EQ(0, deletions);
          own.Release();
        });
      }
    }
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(1, deletions) << "round " << round;
  }
}

}  // namespace
