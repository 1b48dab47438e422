#include "dazazi/pagefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dazazi/disk_heap.h"
#include "dazazi/zt_error.h"
#include "pagefile_errors.h"
#include "test_util.h"

namespace {

using testutil::errorOf;
using testutil::ScopedEnv;
using testutil::TempDir;

std::vector<unsigned char> page(unsigned char fill) { return std::vector<unsigned char>(512, fill); }

TEST(Pagefile, PageSizeIsFixed) { EXPECT_EQ(Pagefile::pageSize(), 512u); }

TEST(Pagefile, AppendThenReadBack) {
  TempDir dir;
  Pagefile file(dir.file("pages"));
  auto a = page('a'), b = page('b');
  file.appendPage(a.data());
  file.writePage(Pagefile::kEndOfFile, b.data());  // appends like appendPage
  std::vector<unsigned char> out(512);
  file.readPage(0, out.data());
  EXPECT_EQ(out, a);
  file.readPage(1, out.data());
  EXPECT_EQ(out, b);
  auto c = page('c');
  file.writePage(0, c.data());
  file.readPage(0, out.data());
  EXPECT_EQ(out, c);
  file.flush();  // the pages may still be in the write-behind buffer
  EXPECT_EQ(testutil::fileSize(dir.file("pages")), 1024);
}

TEST(Pagefile, ReadAtOrBeyondEndFails) {
  TempDir dir;
  Pagefile file(dir.file("pages"));
  std::vector<unsigned char> out(512);
  EXPECT_EQ(errorOf([&] { file.readPage(0, out.data()); }), "Pagefile : fread() failed with 0|2|0");
  auto a = page('a');
  file.appendPage(a.data());
  EXPECT_EQ(errorOf([&] { file.readPage(1, out.data()); }), "Pagefile : fread() failed with 0|2|0");
  file.readPage(0, out.data());  // still usable
  EXPECT_EQ(out, a);
}

TEST(Pagefile, OffsetsBeyondTwoGigabytes) {
  TempDir dir;
  Pagefile file(dir.file("pages"));
  const uint32_t far = 0x00600000;  // byte offset 3 GiB: a sparse file
  auto a = page('z');
  file.writePage(far, a.data());
  std::vector<unsigned char> out(512);
  file.readPage(far, out.data());
  EXPECT_EQ(out, a);
  auto b = page('y');
  file.appendPage(b.data());
  file.readPage(far + 1, out.data());
  EXPECT_EQ(out, b);
}

TEST(Pagefile, CannotCreateInMissingDirectory) {
  EXPECT_EQ(errorOf([] { Pagefile f("/nonexistent-dir/x/pages"); }), "Could not create file|2|0");
}

TEST(Pagefile, FileIsOwnerOnlyAndRemovedAtDestruction) {
  TempDir dir;
  std::string name = dir.file("pages");
  {
    Pagefile file(name);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(testutil::fileExists(name));
}

TEST(Pagefile, AlreadyDeletedFileIsReportedNotThrown) {
  TempDir dir;
  std::string name = dir.file("pages");
  testing::internal::CaptureStderr();
  {
    Pagefile file(name);
    unlink(name.c_str());
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error in ~Pagefile()"), std::string::npos) << err;
}

TEST(Pagefile, FailedWriteIsReportedAndFileStaysUsable) {
  TempDir dir;
  Pagefile file(dir.file("pages"));
  auto a = page('a');
  std::string error;
  {
    testutil::FileSizeLimit limit(10 * 512 + 100);
    for (int i = 0; i < 1000 && error.empty(); ++i) {
      try {
        file.appendPage(a.data());
        file.flush();
      } catch (const zt_error& e) {
        error = e.what();
      }
    }
  }
  // Each page is written by itself: the eleventh does not fit.
  EXPECT_EQ(error, "Pagefile : fwrite() failed with 1: pwrite() of page 10: File too large");
  EXPECT_LE(file.pagesOnDisk(), 10u);
  uint32_t before = file.pageCount();
  file.appendPage(a.data());
  file.flush();
  EXPECT_EQ(file.pageCount(), before + 1);
  std::vector<unsigned char> out(512);
  file.readPage(before, out.data());
  EXPECT_EQ(out, a);
}

std::vector<unsigned char> numbered(uint32_t n) {
  std::vector<unsigned char> bytes(512);
  for (uint32_t i = 0; i < 512; ++i) bytes[i] = static_cast<unsigned char>(n * 13 + i);
  return bytes;
}

std::vector<unsigned char> onDisk(const std::string& name, uint32_t page) {
  std::vector<unsigned char> bytes(512);
  int fd = open(name.c_str(), O_RDONLY);
  EXPECT_EQ(pread(fd, bytes.data(), 512, static_cast<off_t>(page) * 512), 512) << page;
  close(fd);
  return bytes;
}

// Appends collect in memory and reach the file in large writes; pages still
// in the buffer are read and rewritten there, without a write call.
TEST(Pagefile, AppendsReachTheFileInLargeWrites) {
  TempDir dir;
  Pagefile file(dir.file("pages"));
  const uint32_t n = 20000;
  for (uint32_t p = 0; p < n; ++p) {
    file.appendPage(numbered(p).data());
    if (p % 7 == 0) file.writePage(p, numbered(p).data());
  }
  EXPECT_GT(file.pagesOnDisk(), 0u);
  EXPECT_LT(file.pagesOnDisk(), n);
  EXPECT_LE(file.writeCalls() * 64 * 1024, file.bytesWritten());
  EXPECT_EQ(file.bytesWritten(), uint64_t{file.pagesOnDisk()} * 512);
  uint64_t calls = file.writeCalls();
  std::vector<unsigned char> out(512);
  auto changed = numbered(99);
  file.writePage(n - 1, changed.data());
  for (uint32_t p = file.pagesOnDisk(); p < n - 1; ++p) {
    file.readPage(p, out.data());
    ASSERT_EQ(out, numbered(p)) << p;
  }
  file.readPage(n - 1, out.data());
  EXPECT_EQ(out, changed);
  EXPECT_EQ(file.writeCalls(), calls);
  file.flush();
  EXPECT_EQ(file.pagesOnDisk(), n);
  EXPECT_EQ(testutil::fileSize(dir.file("pages")), int64_t{n} * 512);
  for (uint32_t p = 0; p < n - 1; p += 997) EXPECT_EQ(onDisk(dir.file("pages"), p), numbered(p));
  EXPECT_EQ(onDisk(dir.file("pages"), n - 1), changed);
}

// A write of the buffer that fails (here the file hits its size limit part
// way through) keeps every buffered page: they read back from memory, and
// the next write after the limit is lifted takes them all to the file.
TEST(Pagefile, FailedWriteOutKeepsTheBuffer) {
  TempDir dir;
  Pagefile file(dir.file("pages"));
  uint32_t appended = 0;
  std::string error;
  {
    testutil::FileSizeLimit limit(100 * 512 + 100);
    for (; appended < 5000 && error.empty(); ++appended) {
      try {
        file.appendPage(numbered(appended).data());
      } catch (const zt_error& e) {
        error = e.what();
        --appended;
      }
    }
    expectWriteFailure(error);
    EXPECT_EQ(file.pageCount(), appended);
    EXPECT_EQ(file.pagesOnDisk(), 0u);
    std::vector<unsigned char> out(512);
    for (uint32_t p = 0; p < appended; ++p) {
      file.readPage(p, out.data());
      ASSERT_EQ(out, numbered(p)) << p;
    }
    expectWriteFailure(errorOf([&] { file.flush(); }));
  }
  file.appendPage(numbered(appended).data());
  file.flush();
  EXPECT_EQ(file.pagesOnDisk(), appended + 1);
  for (uint32_t p = 0; p <= appended; ++p) ASSERT_EQ(onDisk(dir.file("pages"), p), numbered(p)) << p;
}

// The same appends, rewrites and reads with the writer thread and without
// it: every read sees the bytes last written, in flight or not, and the
// files come out the same. Rewrites reach back over the last write-behind
// buffers (pages in flight among them).
std::string appendRewriteRead(const std::string& name, bool background, uint32_t n) {
  Pagefile file(name);
  file.setBackgroundWrites(background);
  EXPECT_EQ(file.backgroundWrites(), background);
  std::vector<uint32_t> version(n, 0);
  std::vector<unsigned char> out(512);
  for (uint32_t p = 0; p < n; ++p) {
    file.appendPage(numbered(p).data());
    version[p] = p;
    if (p >= 300 && p % 11 == 0) {
      const uint32_t back = p - 300 + p % 257;
      version[back] = p + 100000;
      file.writePage(back, numbered(version[back]).data());
    }
    if (p % 5 == 0) {
      const uint32_t q = p - p % 613;
      file.readPage(q, out.data());
      if (out != numbered(version[q])) ADD_FAILURE() << "page " << q << " after " << p;
    }
  }
  for (uint32_t p = 0; p < n; ++p) {
    file.readPage(p, out.data());
    if (out != numbered(version[p])) ADD_FAILURE() << "page " << p;
  }
  EXPECT_EQ(file.writerRunning(), background);
  file.setBackgroundWrites(false);
  EXPECT_FALSE(file.backgroundWrites());
  EXPECT_FALSE(file.writerRunning());
  file.flush();
  EXPECT_EQ(file.pagesOnDisk(), n);
  EXPECT_EQ(file.bytesWritten() % 512, 0u);
  return testutil::readFile(name);
}

TEST(Pagefile, BackgroundWritesGiveTheSameFile) {
  TempDir dir;
  const uint32_t n = 30000;  // beyond 4 MiB: the buffers grow to their largest
  const std::string threaded = appendRewriteRead(dir.file("threaded"), true, n);
  const std::string single = appendRewriteRead(dir.file("single"), false, n);
  EXPECT_EQ(threaded.size(), std::size_t{n} * 512);
  EXPECT_TRUE(threaded == single);
}

// Reads in the file's order go a read ahead at a time; reads of every kind
// (on in order, back, at random, around rewrites of pages read ahead, with
// appends going to the file on the writer thread or not) give what a model
// of the pages holds.
TEST(Pagefile, ReadsAheadInOrderAndStaysTrueToEveryWrite) {
  for (const bool background : {false, true}) {
    SCOPED_TRACE(background ? "writer thread" : "no writer thread");
    TempDir dir;
    Pagefile file(dir.file("pages"));
    file.setBackgroundWrites(background);
    std::vector<uint32_t> model;  // the number each page was last written with
    auto append = [&](uint32_t count) {
      for (uint32_t k = 0; k < count; ++k) {
        model.push_back(static_cast<uint32_t>(model.size()));
        file.appendPage(numbered(model.back()).data());
      }
    };
    std::vector<unsigned char> out(512);
    auto expectPage = [&](uint32_t p) {
      file.readPage(p, out.data());
      ASSERT_EQ(out, numbered(model[p])) << p;
    };
    append(5000);
    const uint32_t onDiskNow = file.pagesOnDisk();
    ASSERT_GT(onDiskNow, 2000u);

    // On in order: a read for each kReadAhead pages.
    const uint64_t before = file.readCalls();
    for (uint32_t p = 0; p < onDiskNow; ++p) {
      expectPage(p);
      if (HasFatalFailure()) return;
    }
    EXPECT_LE(file.readCalls() - before, onDiskNow / Pagefile::kReadAhead + 2);

    std::mt19937 random(5);
    uint32_t next = 0;
    for (int step = 0; step < 20000; ++step) {
      const uint32_t r = random() % 100;
      if (r < 60) {  // on in order, from where the walk stands
        expectPage(next);
        next = (next + 1) % static_cast<uint32_t>(model.size());
      } else if (r < 75) {  // a page read ahead, or about to be, rewritten
        const uint32_t p = std::min<uint32_t>(next + random() % 40, static_cast<uint32_t>(model.size()) - 1);
        model[p] = 100000 + static_cast<uint32_t>(step);
        file.writePage(p, numbered(model[p]).data());
      } else if (r < 85) {  // anywhere
        next = static_cast<uint32_t>(random() % model.size());
        expectPage(next);
      } else if (r < 90) {  // back a page
        if (next > 0) expectPage(--next);
      } else if (r < 99) {
        append(1 + random() % 50);
      } else {
        file.flush();
      }
      if (HasFatalFailure()) return;
    }
    file.flush();
    for (uint32_t p = 0; p < model.size(); p += 7)
      EXPECT_EQ(onDisk(dir.file("pages"), p), numbered(model[p])) << p;
  }
}

// A write that fails on the writer thread keeps its pages in memory and
// comes back on the owner's thread with the error and the pages the write
// without the thread gives: at the next full buffer, at flush() and when
// the thread is switched off. Once the limit is lifted everything reaches
// the file.
TEST(Pagefile, FailedBackgroundWriteKeepsItsPagesAndItsError) {
  TempDir dir;
  std::string errors[2];
  for (int background = 0; background < 2; ++background) {
    const std::string name = dir.file(background ? "threaded" : "single");
    Pagefile file(name);
    file.setBackgroundWrites(background != 0);
    uint32_t appended = 0;
    {
      testutil::FileSizeLimit limit(100 * 512 + 100);
      for (; appended < 5000 && errors[background].empty(); ++appended) {
        try {
          file.appendPage(numbered(appended).data());
        } catch (const zt_error& e) {
          errors[background] = e.what();
          --appended;
        }
      }
      expectWriteFailure(errors[background]);
      EXPECT_EQ(file.pageCount(), appended);
      EXPECT_EQ(file.pagesOnDisk(), 0u);
      std::vector<unsigned char> out(512);
      for (uint32_t p = 0; p < appended; ++p) {
        file.readPage(p, out.data());
        ASSERT_EQ(out, numbered(p)) << p;
      }
      // A rewrite of a page whose write failed lands in memory.
      file.writePage(3, numbered(7777).data());
      file.readPage(3, out.data());
      EXPECT_EQ(out, numbered(7777));
      expectWriteFailure(errorOf([&] { file.flush(); }));
      if (background) {  // the pages in flight are written first
        EXPECT_EQ(errorOf([&] { file.flush(); }), errors[background] + "|2|0");
        EXPECT_EQ(errorOf([&] { file.setBackgroundWrites(false); }), errors[background] + "|2|0");
        EXPECT_FALSE(file.backgroundWrites());
        file.setBackgroundWrites(true);
      }
    }
    file.appendPage(numbered(appended).data());
    file.flush();
    EXPECT_EQ(file.pagesOnDisk(), appended + 1);
    for (uint32_t p = 0; p <= appended; ++p) ASSERT_EQ(onDisk(name, p), numbered(p == 3 ? 7777 : p)) << p;
  }
  EXPECT_EQ(errors[1], errors[0]);
}

// A file destroyed with a write in flight, or with a failed one, waits for
// the thread and goes.
TEST(Pagefile, DestroyedWithWritesInFlight) {
  TempDir dir;
  for (int fail = 0; fail < 2; ++fail) {
    {
      Pagefile file(dir.file("pages"));
      file.setBackgroundWrites(true);
      file.appendPage(numbered(0).data());
      EXPECT_FALSE(file.writerRunning());  // not before the first full buffer
      testutil::FileSizeLimit limit(fail ? 1 : RLIM_INFINITY);
      for (uint32_t p = 1; p < 300; ++p) file.appendPage(numbered(p).data());
      EXPECT_TRUE(file.writerRunning());
      EXPECT_LT(file.pagesOnDisk(), 300u);
    }
    EXPECT_FALSE(testutil::fileExists(dir.file("pages")));
  }
}

TEST(TempFileName, FollowsTmpThenTempThenPlatformDefault) {
  TempDir tmp, temp, tmpdir;
  struct Case {
    const char* tmpValue;
    const char* tempValue;
    std::string expectDir;
  } cases[] = {
      {tmp.path().c_str(), temp.path().c_str(), tmp.path()},
      {nullptr, temp.path().c_str(), temp.path()},
      {nullptr, nullptr, tmpdir.path()},
  };
  ScopedEnv envTmpdir("TMPDIR", tmpdir.path().c_str());
  for (const Case& c : cases) {
    ScopedEnv envTmp("TMP", c.tmpValue);
    ScopedEnv envTemp("TEMP", c.tempValue);
    std::string name = tempFileName();
    EXPECT_EQ(name.rfind(c.expectDir + "/_zt", 0), 0u) << name;
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0) << "the file is created with its name";
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(tempFileName(), name);
    unlink(name.c_str());
  }
}

TEST(TempFileName, WithNoDefaultsTheHeapStillGetsAFile) {
  ScopedEnv a("TMP", nullptr), b("TEMP", nullptr), c("TMPDIR", nullptr);
  DiskHeap heap(4);
  EXPECT_EQ(heap.pagefile().fileName().rfind("/tmp/_zt", 0), 0u);
}

TEST(TempFileName, UncreatableDirectoryMeansNoHeap) {
  for (const char* dir : {"/nonexistent-dir", "/proc"}) {
    ScopedEnv tmp("TMP", dir);
    EXPECT_EQ(tempFileName(), "");
    // The system's message first, then the directory and the reason.
    const std::string error = errorOf([] { DiskHeap heap(4); });
    EXPECT_EQ(
        error.rfind(std::string("Could not create file: no temporary file can be made in ") + dir + ": ", 0),
        0u)
        << error;
    EXPECT_NE(error.find("(set TMP to a writable directory)|2|0"), std::string::npos) << error;
  }
}

}  // namespace

namespace {

// A large page file is closed by a thread of its own, so that its
// destructor returns at once; that thread is joined (closesWait, also at
// unload and exit), never left running.
TEST(Pagefile, ALargeFileIsClosedByAThreadThatIsJoined) {
  TempDir dir;
  ScopedEnv tmp("TMP", dir.path().c_str());
  const int before = testutil::threadCount();
  int fd = -1;
  {
    Pagefile file;
    std::vector<unsigned char> data(512, 7);
    for (uint32_t p = 0; p < (64u << 20) / 512; ++p) file.appendPage(data.data());
    file.flush();
    fd = file.descriptor();
  }
  Pagefile::closesWait();
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(testutil::threadCount(), before);
}

}  // namespace
