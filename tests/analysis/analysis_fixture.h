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
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "dazazi/dazazi.h"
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

class EventBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    interp_ = Tcl_CreateInterp();
    eb_ = std::make_unique<ZTEventBase>(interp_);
    ProbeControl& p = probe();
    p = ProbeControl();
  }
  void TearDown() override {
    eb_.reset();
    Tcl_DeleteInterp(interp_);
  }

  // Contexts are kept sorted by priority, then creation order.
  CContext* context(const std::string& name, int priority = 10, unsigned taskId = 0) {
    return eb_->core()->contextAdd(name, taskId ? taskId : nextTaskId_++, priority, 0);
  }

  // Appends an event (state 0) and widens the interval, as the plug-in does.
  void event(CContext* c, double t, uint16_t type = 13, std::initializer_list<uint32_t> params = {}) {
    CEvent e(type, t, static_cast<unsigned>(params.size()));
    unsigned i = 0;
    for (uint32_t p : params) e.params[i++] = p;
    e.state = 0;
    eb_->core()->intervalSet(t, t);
    eb_->core()->eventAdd(c, e);
  }

  // A switch stored in `in` to the context `to` (parameter 0: its unique id).
  void ctxSwitch(CContext* in, double t, const CContext* to) {
    event(in, t, 10, {static_cast<uint32_t>(to->uniqueId()), to->taskId()});
  }

  std::string tclGet(const char* script) {
    if (Tcl_Eval(interp_, script) != TCL_OK) return "error: " + std::string(Tcl_GetStringResult(interp_));
    return Tcl_GetStringResult(interp_);
  }

  Tcl_Interp* interp_ = nullptr;
  std::unique_ptr<ZTEventBase> eb_;
  unsigned nextTaskId_ = 1;
};

}  // namespace analysistest

#endif
