// A parser plug-in that cannot be started, built four times: the
// directory of this test's copy of the library holds no kernos.so, a
// kernos.so without ztParserInit, one whose ztParserInit refuses, or one
// whose ztParserInit is data (taken as no entry point, never called).
#include <gtest/gtest.h>

#include "collect_util.h"
#include "dazazi/event_collector.h"
#include "plugins/test_plugins.h"

#ifndef PLUGIN_CASE
#error "PLUGIN_CASE selects the case: 1 missing, 2 no entry point, 3 refusing, 4 data entry point"
#endif
#ifndef PLUGIN_DIR
#define PLUGIN_DIR ""  // the directory of the missing plug-in (case 1)
#endif

namespace {

using namespace collecttest;
using testutil::errorOf;

std::string expectedError() {
  switch (PLUGIN_CASE) {
    case 1:  // the system's message, then the plug-in's path and the loader's reason
      return "FAILED : ERROR loading DLL! (" PLUGIN_DIR
             "/kernos.so: cannot open shared object file: No such file or directory)|5|0";
    case 2:
    case 4:
      return "Unable to find parser-init function|5|0";
    default:
      return REFUSING_PLUGIN_REASON "|5|0";
  }
}

TEST(PluginStart, FailsAtTheFirstEventAndAgainAtEveryCall) {
  Dump dump;
  TestBase base;
  const std::string log = LogWriter().logBegin().timed(kCtxSwitch, 1, {2}).bytes();
  smart_ptr<EventStream> stream(new MemoryStream(log));
  CEventCollector collector(stream, &base.base(), 0, dump.file());
  collector.beginCollection();
  EXPECT_EQ(collector.collectEvents(1), 1) << "one byte starts nothing";
  EXPECT_EQ(errorOf([&] { collector.collectEvents(5); }), expectedError());
  EXPECT_EQ(collector.pendingBytes(), 6u) << "nothing was decoded";
  EXPECT_EQ(errorOf([&] { collector.collectEvents(100); }), expectedError());
  EXPECT_EQ(collector.pendingBytes(), 6u) << "nothing more is read while it fails";
  EXPECT_FALSE(collector.parser());
  EXPECT_FALSE(base->kernelInfo());
  EXPECT_EQ(collector.eventCount(), 0);
  collector.endCollection();
}

TEST(PluginStart, FailureLeavesTheCollectionInPlace) {
  TestBase base;
  const std::string log = LogWriter().logBegin().bytes();
  ASSERT_EQ(base->beginCollection(1, smart_ptr<EventStream>(new MemoryStream(log)), 0, nullptr), 0);
  EXPECT_EQ(errorOf([&] { base->collectEvents(1, 100); }), expectedError());
  EXPECT_TRUE(base->hasCollection(1));
  EXPECT_EQ(errorOf([&] { base->collectEvents(1, 100); }), expectedError());
  base->endCollection(1);
  EXPECT_FALSE(base->hasCollection(1));
}

TEST(PluginStart, NotAnEventLogNeverLoadsThePlugin) {
  TestBase base;
  ASSERT_EQ(base->beginCollection(1, smart_ptr<EventStream>(new MemoryStream(std::string("\x05\x00\x01", 3))),
                                  0, nullptr),
            0);
  EXPECT_EQ(base->collectEvents(1, 100), -1);
}

}  // namespace
