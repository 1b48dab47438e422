// Small event bases for the cursor tests: the shared hand-filled event base
// (event_base_fixture.h), ztsim logs loaded as a host program loads them, and
// where a cursor stands.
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
#include "event_base_fixture.h"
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

using testutil::EventBaseTest;

}  // namespace cursortest

#endif
