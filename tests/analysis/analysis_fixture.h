// Set-up shared by the analysis pack tests: a real ZTEventBase on a real Tcl
// interpreter (sourcing the staged dictionary), filled by hand through its
// core or loaded from a ztsim log through the reference plug-in; the packs
// built for the tests, and the probe pack's control block.
#ifndef DAZAZI_TESTS_ANALYSIS_FIXTURE_H
#define DAZAZI_TESTS_ANALYSIS_FIXTURE_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dazazi/dazazi.h"
#include "event_base_fixture.h"
#include "packs/probe_control.h"
#include "test_util.h"

namespace analysistest {

using testutil::sourceDir;
using testutil::stageDir;
using testutil::ztsimLog;

// A pack built for these tests (tests/analysis/packs).
inline std::string testPack(const std::string& name) {
  return std::string(DAZAZI_TEST_PACK_DIR) + "/" + name + ".so";
}

// A shipped sample pack, as staged.
inline std::string samplePack(const std::string& name) {
  return stageDir() + "/lib/dazazi/packs/" + name + ".so";
}

// The probe pack's control block. The probe stays loaded, as the runner
// leaves every pack, so its later loads share this block.
inline ProbeControl& probe() {
  static ProbeControl* control = [] {
    void* library = dlopen(testPack("probe_pack").c_str(), RTLD_NOW);
    if (!library) {
      ADD_FAILURE() << "dlopen probe_pack: " << dlerror();
      std::abort();
    }
    auto entry = reinterpret_cast<ProbeControlEntry*>(dlsym(library, "probeControl"));
    if (!entry) std::abort();
    return entry();
  }();
  return *control;
}

// The shared fixture, with the probe pack's control block reset.
class EventBaseTest : public testutil::EventBaseTest {
 protected:
  void SetUp() override {
    testutil::EventBaseTest::SetUp();
    probe() = ProbeControl();
  }
};

}  // namespace analysistest

#endif
