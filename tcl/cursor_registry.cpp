#include "tcl/cursor_registry.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "cursor/cursor_walk.h"
#include "dazazi/zt_coords.h"
#include "dazazi/zt_event_base.h"

namespace {

struct Entry {
  std::unique_ptr<ZTCoords> cursor;
  std::string baseHandle;
};

// Counter and maps are process-wide, shared by the cursors of every thread;
// the maps are used under their lock. Entries are never removed, so what
// they hold stays where it is. What a cursor keeps beyond itself, its walk
// (its lanes' windows over the contexts, a few kB), is given back once its
// event base is gone: see sweep.
std::atomic<int> cursorCounter{0};
std::mutex& registryLock() {
  static std::mutex lock;
  return lock;
}

std::map<std::string, Entry>& cursors() {
  static std::map<std::string, Entry> registry;
  return registry;
}

std::unordered_map<const ZTCoords*, const Entry*>& entryOf() {
  static std::unordered_map<const ZTCoords*, const Entry*> index;
  return index;
}

// The cursors whose event base was alive at the last sweep, and the
// cursors made since. A sweep runs when their number has doubled since the
// last one, so that its cost is spread over the registrations.
struct Watch {
  std::vector<const Entry*> entries;
  size_t sweepAt = 16;
};

Watch& watch() {
  static Watch w;
  return w;
}

bool baseAlive(const Entry& entry) {
  const ZTEventBase* base = entry.cursor->eventBasePtr();
  return base && ZTEventBase::ptrFromHandle(entry.baseHandle) == base;
}

// Under the registry's lock: gives back the walk of every watched cursor
// whose event base no longer exists, and stops watching it. Its command
// refuses every use but "destroy" from then on, so nothing reaches the
// walk again.
void sweep(Watch& w) {
  std::vector<const Entry*>& entries = w.entries;
  size_t kept = 0;
  for (const Entry* entry : entries) {
    if (baseAlive(*entry))
      entries[kept++] = entry;
    else
      ztCoordsWalkRelease(*entry->cursor);
  }
  entries.resize(kept);
  w.sweepAt = std::max<size_t>(16, 2 * kept);
}

}  // namespace

std::string cursorRegister(ZTCoords* cursor, const std::string& baseHandle) {
  char handle[32];
  std::snprintf(handle, sizeof handle, "ztco%d", ++cursorCounter);
  std::lock_guard<std::mutex> guard(registryLock());
  Entry& entry = cursors()[handle];
  entry.cursor.reset(cursor);
  entry.baseHandle = baseHandle;
  entryOf()[cursor] = &entry;
  Watch& w = watch();
  if (w.entries.size() >= w.sweepAt) sweep(w);
  w.entries.push_back(&entry);
  return handle;
}

const std::string* cursorBaseHandle(const ZTCoords* cursor) {
  std::lock_guard<std::mutex> guard(registryLock());
  auto it = entryOf().find(cursor);
  return it == entryOf().end() ? nullptr : &it->second->baseHandle;
}

int cursorBaseAlive(const ZTCoords* cursor) {
  const ZTEventBase* base = cursor->eventBasePtr();
  if (!base) return 1;  // nothing to reach
  if (const std::string* handle = cursorBaseHandle(cursor))
    return ZTEventBase::ptrFromHandle(*handle) == base ? 1 : 0;
  return std::strcmp(ZTEventBase::handleFromPtr(base), "<INVALID>") != 0 ? 1 : 0;
}
