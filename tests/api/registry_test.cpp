// The process-wide handle registry. A program of its own, so that its first
// event base is the first of the process.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dazazi/zt_event_base.h"

namespace {

// Made before the registry is first used, so destroyed after it at exit:
// the object must still leave the registry then (the sanitizer build sees
// a use after free otherwise).
std::unique_ptr<ZTEventBase> keptUntilExit;

TEST(RegistryTest, HandlesCountFromOneAndAreNeverReused) {
  ZTEventBase* first = new ZTEventBase;
  ZTEventBase* second = new ZTEventBase;
  EXPECT_STREQ(ZTEventBase::handleFromPtr(first), "zteb1");
  EXPECT_STREQ(ZTEventBase::handleFromPtr(second), "zteb2");
  EXPECT_EQ(ZTEventBase::ptrFromHandle("zteb1"), first);
  EXPECT_EQ(ZTEventBase::ptrFromHandle("zteb2"), second);

  delete first;
  EXPECT_EQ(ZTEventBase::ptrFromHandle("zteb1"), nullptr);
  EXPECT_STREQ(ZTEventBase::handleFromPtr(first), "<INVALID>");  // only the address is compared
  ZTEventBase third;
  EXPECT_STREQ(ZTEventBase::handleFromPtr(&third), "zteb3");
  EXPECT_EQ(ZTEventBase::ptrFromHandle("zteb2"), second);
  delete second;
}

TEST(RegistryTest, LookupsOfHandlesNeverIssued) {
  ZTEventBase eb;
  const std::string mine = ZTEventBase::handleFromPtr(&eb);
  for (const char* handle : {"zteb0", "zteb999", "", "ZTEB4", "zteb04", " zteb4"})
    EXPECT_EQ(ZTEventBase::ptrFromHandle(handle), nullptr) << handle;
  EXPECT_EQ(ZTEventBase::ptrFromHandle(mine), &eb);
  EXPECT_STREQ(ZTEventBase::handleFromPtr(nullptr), "<INVALID>");
}

TEST(RegistryTest, AnEventBaseKeptInAStaticObjectGoesAtExit) {
  keptUntilExit.reset(new ZTEventBase);
  EXPECT_EQ(ZTEventBase::ptrFromHandle(ZTEventBase::handleFromPtr(keptUntilExit.get())), keptUntilExit.get());
}

}  // namespace
