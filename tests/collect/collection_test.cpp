// Collections of an event base that need no parser plug-in: keys, the kernel
// information, log attributes and what ending a collection releases.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "collect_util.h"
#include "dazazi/event_base.h"
#include "dazazi/event_collector.h"

namespace {

using collecttest::MemoryStream;
using collecttest::TestBase;

class CountedInfo : public CKernelInfo {
 public:
  explicit CountedInfo(int* deleted) : deleted_(deleted) {}
  ~CountedInfo() override { ++*deleted_; }
  int isCtxSwitchEvent(uint16_t type) override { return type == 10; }

 private:
  int* deleted_;
};

TEST(Collection, KernelInfoSetReleasesTheOldInfo) {
  TestBase base;
  int deletedA = 0, deletedB = 0;
  base->kernelInfoSet(smart_ptr<CKernelInfo>(new CountedInfo(&deletedA)));
  // The temporary smart_ptr died with the statement above, so a count of 1 means the base holds
  // the one remaining reference.
  EXPECT_EQ(base->kernelInfo()->refCount(), 1u);
  EXPECT_EQ(base->isCtxSwitchEvent(10), 1);
  base->kernelInfoSet(smart_ptr<CKernelInfo>(new CountedInfo(&deletedB)));
  EXPECT_EQ(deletedA, 1) << "the last reference went";
  EXPECT_EQ(deletedB, 0);

  // From here the base and this handle share the second info. Clearing the base's pointer must
  // therefore lower the count to 1 without deleting anything.
  smart_ptr<CKernelInfo> kept = base->kernelInfo();
  base->kernelInfoSet(smart_ptr<CKernelInfo>());
  EXPECT_EQ(deletedB, 0) << "still held here";
  EXPECT_FALSE(base->kernelInfo());
  EXPECT_EQ(kept->refCount(), 1u);

  base->kernelInfoSet(kept);
  // The argument comes from the base itself. A setter that lost or doubled a reference on
  // self-assignment would show as a count other than 2, which stands for the base and kept.
  base->kernelInfoSet(base->kernelInfo());  // the same info again
  EXPECT_EQ(deletedB, 0);
  EXPECT_EQ(kept->refCount(), 2u);
}

TEST(Collection, UnknownKeys) {
  TestBase base;
  // A key without a collection gives the same -1 as a stream at its end, so callers cannot tell
  // the two apart by the result.
  EXPECT_EQ(base->collectEvents(7, 100), -1);
  base->endCollection(7);  // nothing to end
  EXPECT_FALSE(base->hasCollection(7));

  smart_ptr<EventStream> stream(new MemoryStream(""));
  ASSERT_EQ(base->beginCollection(1, stream, 0, nullptr), 0);
  base->endCollection(7);
  EXPECT_TRUE(base->hasCollection(1)) << "ending another key changes nothing";
  EXPECT_EQ(base->collectEvents(1, 100), -1) << "an empty stream is at its end";
  base->endCollection(1);
  EXPECT_FALSE(base->hasCollection(1));
  EXPECT_EQ(base->collectEvents(1, 100), -1) << "an ended key has no collection";
  EXPECT_EQ(stream->refCount(), 1u) << "ending released the collector's reference";
  EXPECT_EQ(base->errorCode(), 0) << "collections set no error code";
}

TEST(Collection, BusyKeyIsRefusedAndTheRunningCollectionKept) {
  TestBase base;
  smart_ptr<EventStream> first(new MemoryStream("ab"));
  smart_ptr<EventStream> second(new MemoryStream("cd"));
  ASSERT_EQ(base->beginCollection(3, first, 0, nullptr), 0);
  // The refusal is a return value, not an exception. Counts of 2 and 1 then show that the
  // collection still holds the first stream and took no reference to the second.
  EXPECT_EQ(base->beginCollection(3, second, 1, nullptr), CEventBase::kCollectionInProgress);
  EXPECT_EQ(first->refCount(), 2u);
  EXPECT_EQ(second->refCount(), 1u) << "the refused stream is not kept";
  EXPECT_EQ(base->beginCollection(4, second, 1, nullptr), 0) << "another key is free";
  base->endCollection(3);
  EXPECT_EQ(first->refCount(), 1u);
  EXPECT_TRUE(base->hasCollection(4));
}

TEST(Collection, EndingAFileCollectionClosesTheFile) {
  testutil::TempDir dir;
  testutil::writeFile(dir.file("log"), std::string("\x05\x00 not an event log", 20));
  TestBase base;
  int fd = ::open(dir.file("log").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The descriptor number doubles as the collection's key. The FileStream is a temporary, so
  // afterwards the collection owns it alone and ending the collection is what closes the file.
  ASSERT_EQ(
      base->beginCollection(fd, smart_ptr<EventStream>(new FileStream(fd, dir.file("log"))), 0, nullptr), 0);
  EXPECT_EQ(base->collectEvents(fd, 4096), -1);
  EXPECT_NE(fcntl(fd, F_GETFD), -1) << "open until the collection ends";
  base->endCollection(fd);
  // F_GETFD fails on a closed descriptor, which makes it a cheap probe that leaves the file
  // untouched.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST(Collection, DestroyingTheEventBaseDropsItsCollections) {
  smart_ptr<EventStream> stream(new MemoryStream("\x04"));
  {
    // The inner scope destroys the base with its collection still running and one byte undecoded.
    // The stream handle outside survives to count the references left.
    TestBase base;
    ASSERT_EQ(base->beginCollection(1, stream, 0, nullptr), 0);
    EXPECT_EQ(base->collectEvents(1, 1), 1);
  }
  EXPECT_EQ(stream->refCount(), 1u);
}

TEST(Collection, LogAttributesAndProcessor) {
  TestBase base;
  base->logAttrsSet(2, 0.001);
  EXPECT_EQ(base->thinMode(), 2);
  EXPECT_EQ(base->secsPerTick(), 0.001);
  base->setCurrentProcessor(3);
  EXPECT_EQ(base->currentProcessor(), 3);
  // The new context takes its processor number from the base's current processor, set to 3 two
  // lines up, not from an argument.
  EXPECT_EQ(base->contextAdd("t", 1, 5, 0)->processorNumber(), 3);
}

TEST(Collector, WithoutAStreamReadsNothing) {
  CEventCollector empty;
  empty.beginCollection();
  EXPECT_EQ(empty.collectEvents(100), -1);
  empty.endCollection();
  EXPECT_EQ(empty.eventCount(), 0);
  EXPECT_EQ(empty.pendingBytes(), 0u);
}

TEST(Collector, CopiesShareTheStream) {
  TestBase base;
  smart_ptr<EventStream> stream(new MemoryStream("\x04"));
  CEventCollector a(stream, &base.base(), 2, nullptr);
  a.beginCollection();
  EXPECT_EQ(a.collectEvents(10), 1);
  CEventCollector b(a);
  CEventCollector c;
  c = a;
  // Four references: the local handle plus one each in a, b and c. Copying also carries over
  // undecoded input, so b reports the single byte a was holding.
  EXPECT_EQ(stream->refCount(), 4u);
  EXPECT_EQ(b.pendingBytes(), 1u);
  EXPECT_EQ(c.stream().get(), stream.get());
}

}  // namespace
