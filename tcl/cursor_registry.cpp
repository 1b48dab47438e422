#include "tcl/cursor_registry.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "dazazi/zt_coords.h"
#include "dazazi/zt_event_base.h"

namespace {

struct Entry {
  std::unique_ptr<ZTCoords> cursor;
  std::string baseHandle;
};

// Counter and maps are process-wide, shared by the cursors of every thread;
// the maps are used under their lock. Entries are never removed, so what
// they hold stays where it is.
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

}  // namespace

std::string cursorRegister(ZTCoords* cursor, const std::string& baseHandle) {
  char handle[32];
  std::snprintf(handle, sizeof handle, "ztco%d", ++cursorCounter);
  std::lock_guard<std::mutex> guard(registryLock());
  Entry& entry = cursors()[handle];
  entry.cursor.reset(cursor);
  entry.baseHandle = baseHandle;
  entryOf()[cursor] = &entry;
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
