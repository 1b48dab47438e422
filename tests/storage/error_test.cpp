/*
 * Checks that zt_error carries its own copy of the message, and that smart_base and smart_ptr
 * together keep an object alive until its last holder lets go. The counting tests use an object
 * that reports its own destruction through an outside counter, so a deletion that comes too early,
 * too late or not at all shows up as a wrong number.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dazazi/smart_ptr.h"
#include "dazazi/zt_error.h"

namespace {

TEST(ZtError, DefaultHasNoMessageAndCopies) {
  zt_error e;
  EXPECT_EQ(e.what(), nullptr);
  EXPECT_EQ(e.errorCode(), 0);
  EXPECT_EQ(e.index(), 0u);
  zt_error copy(e);
  EXPECT_EQ(copy.what(), nullptr);
  zt_error assigned("x", 3, 4);
  assigned = e;
  EXPECT_EQ(assigned.what(), nullptr);
  EXPECT_EQ(assigned.errorCode(), 0);
}

TEST(ZtError, CopiesAreIndependent) {
  zt_error a("in loadPage()", 3, 42);
  zt_error b(a);
  zt_error c;
  c = a;
  a = zt_error("other", 5, 0);
  EXPECT_STREQ(b.what(), "in loadPage()");
  EXPECT_STREQ(c.what(), "in loadPage()");
  // Different addresses with equal text show that each copy has its own buffer, so replacing the
  // message of a leaves b and c untouched.
  EXPECT_NE(b.what(), c.what());
  EXPECT_EQ(c.errorCode(), 3);
  EXPECT_EQ(c.index(), 42u);
  c = c;  // self-assignment keeps the message
  EXPECT_STREQ(c.what(), "in loadPage()");
}

TEST(ZtError, StringMessageIsCutAtEmbeddedNul) {
  std::string text("abc\0def", 7);
  zt_error e(text, 2, 0);
  EXPECT_STREQ(e.what(), "abc");
}

struct Counted : smart_base {
  // The counter belongs to the test and must outlive the object, since the destructor writes
  // through this pointer.
  explicit Counted(int* deletions) : deletions(deletions) {}
  ~Counted() override { ++*deletions; }
  int* deletions;
};

TEST(SmartBase, DecrefStopsAtZeroAndCountsAreNotCopied) {
  int deletions = 0;
  Counted c(&deletions);
  EXPECT_EQ(c.decref(), 0);
  EXPECT_EQ(c.refCount(), 0u);
  c.incref();
  c.incref();
  Counted copy(c);
  EXPECT_EQ(copy.refCount(), 0u);
  // Assignment must leave the count of c alone too: it stays at 2, so the decref() below returns
  // 1.
  copy = c;
  EXPECT_EQ(copy.refCount(), 0u);
  EXPECT_EQ(c.decref(), 1);
}

TEST(SmartPtr, LastHolderDeletes) {
  int deletions = 0;
  {
    smart_ptr<Counted> first(new Counted(&deletions));
    EXPECT_EQ(first->refCount(), 1u);
    {
      smart_ptr<Counted> second(first);
      EXPECT_EQ(first->refCount(), 2u);
    }
    EXPECT_EQ(deletions, 0);
    first = first;  // assigning the same object keeps it alive
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(first->refCount(), 1u);
    smart_ptr<Counted> other(new Counted(&deletions));
    first = other;  // releases the first object
    EXPECT_EQ(deletions, 1);
  }
  EXPECT_EQ(deletions, 2);
}

TEST(SmartPtr, NullHoldsNothing) {
  smart_ptr<Counted> p(nullptr);
  EXPECT_FALSE(p);
  EXPECT_EQ(p.get(), nullptr);
  smart_ptr<Counted> q;
  q = p;
  EXPECT_TRUE(!q);
}

}  // namespace
