// ztTimeline name handle: a ZTTimeline over the event base registered under
// handle, with the Tcl command name. Everything a viewer draws for one row
// comes from one subcommand call, whatever the number of events in view:
//
//   name update                       -> the time up to which states are known
//   name contexts                     -> {id name taskId priority processor events kind} per
//                                        context, in the event base's order
//   name stretches id from to pixels  -> {from to state ...}
//   name row id from to pixels        -> {stretches {...} load {share ...} marks {index time type ...}}
//                                        when the range holds at most pixels/4 events of the
//                                        context, else {... density {count ...}}: the run share
//                                        (0 to 1, three digits) and the event count of each pixel
//   name event id index ?format?      -> {time type state text}, the text by format when given
//   name nearest id time              -> the index of the context's event nearest to time, or -1
//   name state id time                -> the state word at time
//   name running id from to           -> the seconds the context ran in [from, to]
//   name draw id from to pixels top bottom
//                                     -> canvas polygons of the row between y top and bottom:
//                                        {load {..} running {..} ready {..} ... marks {..}} or
//                                        density0 to density3 instead of marks (docs/tcl-viewer.md)
//   name activity from to             -> {id events seconds ...}: per context in the event base's
//                                        order, its events with from <= time <= to and the
//                                        seconds it ran in [from, to]
//   name find id index direction kind value limit
//                                     -> {id index time} of the nearest event after (direction
//                                        next) or before (prev) the event at index of context id
//                                        in the order of all events (time, the event base's
//                                        context order, position), or {} when none is up to time
//                                        limit; kind type: of that type, object: about that kernel
//                                        object, text: whose text holds value (any case); with id
//                                        -1, index is a time and the search starts there
//   name destroy
//
// A context is named by its unique id (names repeat when a task is made
// again). The command goes on working only while its event base lives.
#include <tcl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dazazi/tcl_package.h"
#include "dazazi/zt_error.h"
#include "dazazi/zt_event_base.h"
#include "dazazi/zt_timeline.h"
#include "tcl/analysis_commands.h"
#include "tcl/tcl_glue.h"

namespace {

struct TimelineCommand {
  std::string handle;
  ZTEventBase* eventBase;
  std::unique_ptr<ZTTimeline> timeline;
};

enum Sub {
  kUpdate,
  kContexts,
  kStretches,
  kRow,
  kEvent,
  kNearest,
  kState,
  kRunning,
  kDestroy,
  kDraw,
  kActivity,
  kFind,
  kSubs
};
const char* const kWords[kSubs] = {"update", "contexts", "stretches", "row",  "event",    "nearest",
                                   "state",  "running",  "destroy",   "draw", "activity", "find"};
const char* const kUsages[kSubs] = {"update",
                                    "contexts",
                                    "stretches id from to pixels",
                                    "row id from to pixels",
                                    "event id index ?format?",
                                    "nearest id time",
                                    "state id time",
                                    "running id from to",
                                    "destroy",
                                    "draw id from to pixels top bottom",
                                    "activity from to",
                                    "find id index direction kind value limit"};
const int kWordCounts[kSubs] = {2, 2, 6, 6, 4, 4, 4, 5, 2, 8, 4, 8};

Tcl_Obj* number(double value) { return Tcl_NewDoubleObj(value); }

void appendStretches(Tcl_Obj* list, const std::vector<ZTTimeline::Stretch>& stretches) {
  for (const ZTTimeline::Stretch& s : stretches) {
    Tcl_ListObjAppendElement(nullptr, list, number(s.from));
    Tcl_ListObjAppendElement(nullptr, list, number(s.to));
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(ZTTimeline::stateName(s.state), -1));
  }
}

const char* kindOf(const ZTContext& context) {
  if (ztIsComputedContext(context)) return "computed";
  if (context.isInterrupt()) return "interrupt";
  if (context.isIdle()) return "idle";
  return "task";
}

// Canvas polygons of one row drawn between the y coordinates top and
// bottom, x from 0 to pixels: every rectangle of a kind joined along a
// baseline of no area, so that one item draws them all.
class Polygons {
 public:
  void add(double x0, double x1, double y0, double y1) {
    if (x1 - x0 < 1) x1 = x0 + 1;
    // A rectangle that goes on from the last one at the same height widens it.
    const std::size_t n = coords_.size();
    if (n >= 8 && coords_[n - 5] == y0 && coords_[n - 1] == y1 && x0 <= coords_[n - 2] &&
        x1 > coords_[n - 2]) {
      coords_[n - 4] = x1;
      coords_[n - 2] = x1;
      return;
    }
    const double points[8] = {x0, y1, x0, y0, x1, y0, x1, y1};
    coords_.insert(coords_.end(), points, points + 8);
  }
  bool empty() const { return coords_.empty(); }
  Tcl_Obj* list() const {
    Tcl_Obj* out = Tcl_NewListObj(0, nullptr);
    for (double c : coords_)
      Tcl_ListObjAppendElement(nullptr, out, Tcl_NewDoubleObj(std::round(c * 10) / 10));
    return out;
  }

 private:
  std::vector<double> coords_;
};

int draw(ZTTimeline& timeline, const ZTContext& context, double from, double to, unsigned pixels, double top,
         double bottom, Tcl_Interp* interp) {
  Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
  auto put = [result](const char* key, Tcl_Obj* value) {
    Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj(key, -1));
    Tcl_ListObjAppendElement(nullptr, result, value);
  };
  if (pixels == 0 || !(to > from)) {
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
  }
  const double width = (to - from) / pixels;
  const double height = bottom - top;
  const double middle = (top + bottom) / 2;
  auto x = [&](double t) { return std::clamp((t - from) / width, 0.0, static_cast<double>(pixels)); };

  // Running as full bars, the other states as a band through the middle.
  Polygons states[ZTTimeline::kNone];
  for (const ZTTimeline::Stretch& s : timeline.stretches(context, from, to, pixels)) {
    if (s.state == ZTTimeline::kRunning)
      states[s.state].add(x(s.from), x(s.to), top, bottom);
    else
      states[s.state].add(x(s.from), x(s.to), middle - height / 6, middle + height / 6);
  }
  // The share of each pixel in which the context ran, rising from the bottom.
  const std::vector<float> shares = timeline.runShares(context, from, to, pixels);
  // Heights in whole pixels (at least one where it ran at all), so that
  // neighbours of one height make one rectangle.
  Polygons load;
  for (unsigned p = 0; p < shares.size(); ++p) {
    if (!(shares[p] > 0.0f)) continue;
    const double rise = std::max(1.0, std::round(shares[p] * height));
    load.add(p, p + 1, bottom - rise, bottom);
  }
  if (!load.empty()) put("load", load.list());
  for (int s = 0; s < ZTTimeline::kNone; ++s)
    if (!states[s].empty()) put(ZTTimeline::stateName(static_cast<ZTTimeline::State>(s)), states[s].list());

  // Events: a tick each when they stand apart, else shading in four levels.
  const unsigned first = context.findEventByTime(from).index();
  const unsigned last = context.findEventByTime(to).index();
  const double markBottom = top + height / 4;
  if (last - first <= pixels / 4) {
    Polygons marks;
    for (unsigned i = first; i < last; ++i) {
      const double at = x(context[i].timeStamp());
      marks.add(at, at + 1, top, markBottom);
    }
    if (!marks.empty()) put("marks", marks.list());
  } else {
    // In bins of two pixels on wide rows: shading needs no finer grain.
    Polygons levels[4];
    const unsigned bin = pixels > 600 ? 2 : 1;
    unsigned before = first;
    for (unsigned p = bin; p < pixels + bin; p += bin) {
      const unsigned edge = std::min(p, pixels);
      const unsigned upTo = edge == pixels ? last : context.findEventByTime(from + edge * width).index();
      const unsigned n = upTo - before;
      before = upTo;
      if (n == 0) continue;
      const unsigned perPixel = (n + bin - 1) / bin;
      const int level = perPixel < 2 ? 0 : perPixel < 8 ? 1 : perPixel < 64 ? 2 : 3;
      levels[level].add(p - bin, edge, top, markBottom);
    }
    static const char* const names[4] = {"density0", "density1", "density2", "density3"};
    for (int l = 0; l < 4; ++l)
      if (!levels[l].empty()) put(names[l], levels[l].list());
  }
  Tcl_SetObjResult(interp, result);
  return TCL_OK;
}

// timeline activity from to
int activity(ZTTimeline& timeline, const ZTEventBase& eb, double from, double to, Tcl_Interp* interp) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  const double before = std::nextafter(from, -HUGE_VAL);
  for (ZTEBIter it = eb.begin(); it != eb.end(); ++it) {
    ZTContext c = *it;
    const unsigned first = c.findEventByTime(before).index();
    const unsigned last = to >= from ? c.findEventByTime(to).index() : first;
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(c.uniqueId()));
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewWideIntObj(last > first ? last - first : 0));
    Tcl_ListObjAppendElement(nullptr, list, number(to > from ? timeline.runningTime(c, from, to) : 0.0));
  }
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

// What "find" looks for in an event.
struct Wanted {
  enum Kind { kType, kObject, kText } kind;
  unsigned long number;
  std::string text;  // lower case

  bool matches(const ZTEventBase& eb, const ZTEvent& e) const {
    switch (kind) {
      case kType:
        return e.type() == number;
      case kObject: {
        const int arg = eb.objectIdParamNum(e.type());
        return arg >= 0 && arg < e.numParams() && e.param(static_cast<unsigned>(arg)) == number;
      }
      case kText: {
        std::string t = eb.eventAsString(e);
        for (char& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return t.find(text) != std::string::npos;
      }
    }
    return false;
  }
};

// timeline find id index direction kind value limit: each context is
// searched from the start on, only as far as the best match so far, so the
// work is that of a walk of all events from the start to the match.
int find(const ZTEventBase& eb, const char* argv[], Tcl_Interp* interp) {
  const std::string usage = std::string("usage: ") + argv[0] + " " + kUsages[kFind];
  int id = 0;
  double limit = 0;
  if (Tcl_GetInt(nullptr, argv[2], &id) != TCL_OK || Tcl_GetDouble(nullptr, argv[7], &limit) != TCL_OK)
    return tclglue::usage(interp, usage);
  const std::string direction = argv[4], kind = argv[5];
  if (direction != "next" && direction != "prev") return tclglue::usage(interp, usage);
  const bool forward = direction == "next";
  Wanted wanted{Wanted::kText, 0, argv[6]};
  if (kind == "type" || kind == "object") {
    wanted.kind = kind == "type" ? Wanted::kType : Wanted::kObject;
    char* end = nullptr;
    wanted.number = std::strtoul(argv[6], &end, 0);
    if (!*argv[6] || *end || (wanted.kind == Wanted::kType && wanted.number > 65535) ||
        wanted.number > 0xFFFFFFFFul)
      return tclglue::errorf(interp, "not a %s: %s",
                             wanted.kind == Wanted::kType ? "type number" : "object id", argv[6]);
  } else if (kind == "text") {
    for (char& ch : wanted.text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  } else {
    return tclglue::usage(interp, usage);
  }
  // The start: an event (its time, context order and index), or a time.
  double startTime = 0;
  int startOrder = -1;
  long startIndex = -1;
  if (id >= 0) {
    ZTContext start = eb.contextFromUniqueId(id);
    int n = 0;
    if (!start) return tclglue::errorf(interp, "no context with id %s", argv[2]);
    if (Tcl_GetInt(nullptr, argv[3], &n) != TCL_OK || n < 0 || static_cast<unsigned>(n) >= start.size())
      return tclglue::errorf(interp, "invalid index %s", argv[3]);
    startTime = start[static_cast<unsigned>(n)].timeStamp();
    startIndex = n;
    int order = 0;
    for (ZTEBIter it = eb.begin(); it != eb.end(); ++it, ++order)
      if ((*it).uniqueId() == id) startOrder = order;
  } else if (Tcl_GetDouble(nullptr, argv[3], &startTime) != TCL_OK) {
    return tclglue::usage(interp, usage);
  }

  bool found = false;
  double bestTime = limit;
  int bestOrder = 0, bestId = 0;
  unsigned bestIndex = 0;
  int order = 0;
  for (ZTEBIter it = eb.begin(); it != eb.end(); ++it, ++order) {
    ZTContext c = *it;
    const unsigned size = c.size();
    if (size == 0) continue;
    // Whether an event of this context at the start's time comes after (before) the start.
    auto pastStart = [&](unsigned i, double t) {
      if (t != startTime || startOrder < 0) return forward ? t >= startTime : t <= startTime;
      if (order != startOrder) return forward ? order > startOrder : order < startOrder;
      return forward ? static_cast<long>(i) > startIndex : static_cast<long>(i) < startIndex;
    };
    if (forward) {
      for (unsigned i = c.findEventByTime(std::nextafter(startTime, -HUGE_VAL)).index(); i < size; ++i) {
        const ZTEvent e = c[i];
        const double t = e.timeStamp();
        if (t > bestTime) break;
        if (t == bestTime && found) break;  // the earlier context wins at equal times
        if (!pastStart(i, t) || !wanted.matches(eb, e)) continue;
        found = true;
        bestTime = t;
        bestOrder = order;
        bestId = c.uniqueId();
        bestIndex = i;
        break;
      }
    } else {
      for (unsigned i = c.findEventByTime(startTime).index(); i-- > 0;) {
        const ZTEvent e = c[i];
        const double t = e.timeStamp();
        if (t < bestTime) break;
        if (!pastStart(i, t) || !wanted.matches(eb, e)) continue;
        // Backwards, at equal times the later context wins.
        if (!found || t > bestTime || order > bestOrder) {
          found = true;
          bestTime = t;
          bestOrder = order;
          bestId = c.uniqueId();
          bestIndex = i;
        }
        break;
      }
    }
  }
  if (!found) return tclglue::ok(interp);
  Tcl_Obj* row[3] = {Tcl_NewIntObj(bestId), Tcl_NewWideIntObj(bestIndex), number(bestTime)};
  Tcl_SetObjResult(interp, Tcl_NewListObj(3, row));
  return TCL_OK;
}

int serve(TimelineCommand& self, Sub sub, Tcl_Interp* interp, const char* argv[]) {
  ZTTimeline& timeline = *self.timeline;
  const ZTEventBase& eb = *self.eventBase;
  if (sub == kUpdate) {
    timeline.update(!eb.collecting());
    Tcl_SetObjResult(interp, number(timeline.knownUntil()));
    return TCL_OK;
  }
  if (sub == kContexts) {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    char tid[16];
    for (ZTEBIter it = eb.begin(); it != eb.end(); ++it) {
      ZTContext c = *it;
      std::snprintf(tid, sizeof tid, "0x%.8x", c.taskId());
      Tcl_Obj* row[7] = {Tcl_NewIntObj(c.uniqueId()),        Tcl_NewStringObj(c.name(), -1),
                         Tcl_NewStringObj(tid, -1),          Tcl_NewIntObj(c.priority()),
                         Tcl_NewIntObj(c.processorNumber()), Tcl_NewWideIntObj(c.size()),
                         Tcl_NewStringObj(kindOf(c), -1)};
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(7, row));
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
  }

  if (sub == kActivity) {
    double from = 0, to = 0;
    if (Tcl_GetDouble(nullptr, argv[2], &from) != TCL_OK || Tcl_GetDouble(nullptr, argv[3], &to) != TCL_OK)
      return tclglue::usage(interp, std::string("usage: ") + argv[0] + " " + kUsages[sub]);
    return activity(timeline, eb, from, to, interp);
  }
  if (sub == kFind) return find(eb, argv, interp);

  int id = 0;
  if (Tcl_GetInt(nullptr, argv[2], &id) != TCL_OK)
    return tclglue::usage(interp, std::string("usage: ") + argv[0] + " " + kUsages[sub]);
  ZTContext context = eb.contextFromUniqueId(id);
  if (!context) return tclglue::errorf(interp, "no context with id %s", argv[2]);

  double a = 0, b = 0;
  int n = 0;
  auto bad = [&] { return tclglue::usage(interp, std::string("usage: ") + argv[0] + " " + kUsages[sub]); };
  switch (sub) {
    case kStretches:
    case kRow: {
      if (Tcl_GetDouble(nullptr, argv[3], &a) != TCL_OK || Tcl_GetDouble(nullptr, argv[4], &b) != TCL_OK ||
          Tcl_GetInt(nullptr, argv[5], &n) != TCL_OK || n < 0 || n > 1000000)
        return bad();
      const unsigned pixels = static_cast<unsigned>(n);
      Tcl_Obj* stretches = Tcl_NewListObj(0, nullptr);
      appendStretches(stretches, timeline.stretches(context, a, b, pixels));
      if (sub == kStretches) {
        Tcl_SetObjResult(interp, stretches);
        return TCL_OK;
      }
      Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
      Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj("stretches", -1));
      Tcl_ListObjAppendElement(nullptr, result, stretches);
      Tcl_Obj* shares = Tcl_NewListObj(0, nullptr);
      for (float share : timeline.runShares(context, a, b, pixels))
        Tcl_ListObjAppendElement(nullptr, shares, number(std::round(share * 1000) / 1000));
      Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj("load", -1));
      Tcl_ListObjAppendElement(nullptr, result, shares);
      const unsigned first = context.findEventByTime(a).index();
      const unsigned last = b >= a ? context.findEventByTime(b).index() : first;
      Tcl_Obj* events = Tcl_NewListObj(0, nullptr);
      if (pixels > 0 && last - first <= pixels / 4) {
        for (unsigned i = first; i < last; ++i) {
          ZTEvent e = context[i];
          Tcl_ListObjAppendElement(nullptr, events, Tcl_NewWideIntObj(i));
          Tcl_ListObjAppendElement(nullptr, events, number(e.timeStamp()));
          Tcl_ListObjAppendElement(nullptr, events, Tcl_NewIntObj(e.type()));
        }
        Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj("marks", -1));
      } else if (pixels > 0) {
        // Events per pixel: one search per pixel edge.
        const double width = (b - a) / pixels;
        unsigned before = first;
        for (unsigned p = 1; p <= pixels; ++p) {
          const unsigned upTo = p == pixels ? last : context.findEventByTime(a + p * width).index();
          Tcl_ListObjAppendElement(nullptr, events, Tcl_NewWideIntObj(upTo - before));
          before = upTo;
        }
        Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj("density", -1));
      } else {
        Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj("marks", -1));
      }
      Tcl_ListObjAppendElement(nullptr, result, events);
      Tcl_SetObjResult(interp, result);
      return TCL_OK;
    }
    case kDraw: {
      double top = 0, bottom = 0;
      if (Tcl_GetDouble(nullptr, argv[3], &a) != TCL_OK || Tcl_GetDouble(nullptr, argv[4], &b) != TCL_OK ||
          Tcl_GetInt(nullptr, argv[5], &n) != TCL_OK || n < 0 || n > 1000000 ||
          Tcl_GetDouble(nullptr, argv[6], &top) != TCL_OK ||
          Tcl_GetDouble(nullptr, argv[7], &bottom) != TCL_OK)
        return bad();
      return draw(timeline, context, a, b, static_cast<unsigned>(n), top, bottom, interp);
    }
    case kEvent: {
      if (Tcl_GetInt(nullptr, argv[3], &n) != TCL_OK) return bad();
      if (n < 0 || static_cast<unsigned>(n) >= context.size())
        return tclglue::errorf(interp, "invalid index %s", argv[3]);
      ZTEvent e = context[static_cast<unsigned>(n)];
      Tcl_Obj* row[4] = {number(e.timeStamp()), Tcl_NewIntObj(e.type()),
                         Tcl_NewIntObj(static_cast<int>(e.state())),
                         Tcl_NewStringObj(eb.eventAsString(e, argv[4]), -1)};  // argv ends in a null
      Tcl_SetObjResult(interp, Tcl_NewListObj(4, row));
      return TCL_OK;
    }
    case kNearest: {
      if (Tcl_GetDouble(nullptr, argv[3], &a) != TCL_OK) return bad();
      long best = -1;
      const unsigned after = context.findEventByTime(a).index();
      if (after < context.size()) best = after;
      if (after > 0 && (best < 0 || a - context[after - 1].timeStamp() <= context[after].timeStamp() - a))
        best = after - 1;
      Tcl_SetObjResult(interp, Tcl_NewWideIntObj(best));
      return TCL_OK;
    }
    case kState:
      if (Tcl_GetDouble(nullptr, argv[3], &a) != TCL_OK) return bad();
      return tclglue::ok(interp, ZTTimeline::stateName(timeline.stateAt(context, a)));
    case kRunning:
      if (Tcl_GetDouble(nullptr, argv[3], &a) != TCL_OK || Tcl_GetDouble(nullptr, argv[4], &b) != TCL_OK)
        return bad();
      Tcl_SetObjResult(interp, number(timeline.runningTime(context, a, b)));
      return TCL_OK;
    default:
      return TCL_OK;
  }
}

int timelineProc(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  TimelineCommand& self = *static_cast<TimelineCommand*>(clientData);
  if (argc < 2) return tclglue::needsArg(interp);
  const int sub = tclglue::lookup(argv[1], kWords);
  if (sub == kSubs) return tclglue::unknown(interp, argv[1]);
  // "event" takes a format as a fifth word.
  if (argc != kWordCounts[sub] && !(sub == kEvent && argc == kWordCounts[sub] + 1))
    return tclglue::usage(interp, std::string("usage: ") + argv[0] + " " + kUsages[sub]);
  if (sub == kDestroy) {
    Tcl_DeleteCommand(interp, argv[0]);
    return tclglue::ok(interp);
  }
  if (ZTEventBase::ptrFromHandle(self.handle) != self.eventBase)
    return tclglue::error(
        interp, "the event base " + self.handle + " of timeline " + argv[0] + " has been destroyed");
  try {
    return serve(self, static_cast<Sub>(sub), interp, argv);
  } catch (const zt_error& e) {
    return tclglue::error(interp, e);
  }
}

void timelineDeleted(void* clientData) { delete static_cast<TimelineCommand*>(clientData); }

}  // namespace

int ztTimelineCreate(Tcl_Interp* interp, const std::string& name, ZTEventBase* eventBase,
                     std::unique_ptr<ZTTimeline> timeline) {
  // Never over another command: not the event base's own, not Tcl's.
  Tcl_CmdInfo info;
  if (Tcl_GetCommandInfo(interp, name.c_str(), &info))
    return tclglue::error(interp, "command \"" + name + "\" already exists");
  TimelineCommand* self =
      new TimelineCommand{ZTEventBase::handleFromPtr(eventBase), eventBase, std::move(timeline)};
  if (!self->timeline) self->timeline = std::make_unique<ZTTimeline>(eventBase);
  try {
    self->timeline->update(!eventBase->collecting());
  } catch (const zt_error& e) {
    delete self;
    return tclglue::error(interp, e);
  }
  if (!Tcl_CreateCommand(interp, name.c_str(), timelineProc, self, timelineDeleted)) {
    delete self;
    return tclglue::error(interp, "Error creating command " + name);
  }
  return tclglue::ok(interp, name);
}

// ztTimeline name handle
int ztTimeline(void*, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return tclglue::usage(interp, "usage: ztTimeline name handle");
  ZTEventBase* eventBase = ZTEventBase::ptrFromHandle(argv[2]);
  if (!eventBase) return tclglue::error(interp, "invalid event base handle");
  return ztTimelineCreate(interp, argv[1], eventBase, nullptr);
}
