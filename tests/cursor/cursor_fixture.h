// Small event bases for the cursor tests: a real ZTEventBase on a real Tcl
// interpreter (which sources the staged dictionary), filled by hand through
// its core, and ztsim logs loaded as a host program loads them.
#ifndef DAZAZI_TESTS_CURSOR_FIXTURE_H
#define DAZAZI_TESTS_CURSOR_FIXTURE_H

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>

#include "dazazi/context.h"
#include "dazazi/event.h"
#include "dazazi/event_base.h"
#include "dazazi/zt_coords.h"
#include "dazazi/zt_event_base.h"
#include "test_util.h"

namespace cursortest {

using testutil::stageDir;
using testutil::ztsimLog;

// Where a cursor stands, as "context#index", or "nowhere".
inline std::string where(const ZTCoords& cursor) {
  ZTCtxIter at = cursor.current();
  if (!at.context()) return "nowhere";
  return std::string(at.context().name()) + "#" + std::to_string(at.index());
}

class EventBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    interp_ = Tcl_CreateInterp();
    eb_ = std::make_unique<ZTEventBase>(interp_);
  }
  void TearDown() override {
    eb_.reset();
    Tcl_DeleteInterp(interp_);
  }

  // Contexts are kept sorted by priority, then creation order: the order of
  // the calls is the context order when priorities do not fall.
  CContext* context(const std::string& name, int priority = 10) {
    return eb_->core()->contextAdd(name, nextTaskId_++, priority, 0);
  }

  // Appends an event (state 0) and caches its type's dictionary entry, as a
  // collection does for every type it stores.
  void event(CContext* c, uint16_t type, double t, std::initializer_list<uint32_t> params = {}) {
    CEvent e(type, t, 0);
    e.numParams = 0;
    for (uint32_t p : params) e.params[e.numParams++] = p;
    e.state = 0;
    eb_->core()->eventDictLookup(type, nullptr);
    eb_->core()->intervalSet(t, t);
    eb_->core()->eventAdd(c, e);
  }

  // Events of type 13 (taskDelay, no object) at the given times.
  void events(CContext* c, std::initializer_list<double> times) {
    for (double t : times) event(c, 13, t, {1});
  }

  std::string eval(const std::string& script) {
    code_ = Tcl_EvalEx(interp_, script.c_str(), -1, TCL_EVAL_GLOBAL);
    return Tcl_GetStringResult(interp_);
  }
  int code() const { return code_; }
  std::string handle() const { return ZTEventBase::handleFromPtr(eb_.get()); }

  Tcl_Interp* interp_ = nullptr;
  std::unique_ptr<ZTEventBase> eb_;
  unsigned nextTaskId_ = 1;
  int code_ = TCL_OK;
};

}  // namespace cursortest

#endif
