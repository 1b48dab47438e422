/*
 * Owns the registered cursors under generated handles and answers whether a cursor's event base
 * still exists. Registration fills two maps, one from handle to entry and one from cursor pointer
 * back to that entry; the queries use the second.
 */
#include "cursor/cursor_registry.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>

#include "dazazi/zt_coords.h"
#include "dazazi/zt_event_base.h"

namespace {

struct Entry {
  std::unique_ptr<ZTCoords> cursor;
  std::string baseHandle;
};

// Counter and maps are process-wide, used from the host's one thread.
int cursorCounter = 0;

std::map<std::string, Entry>& cursors() {
  static std::map<std::string, Entry> registry;
  return registry;
}

// Pointers to entries may be kept here because std::map does not move its elements when others are
// inserted.
std::unordered_map<const ZTCoords*, const Entry*>& entryOf() {
  static std::unordered_map<const ZTCoords*, const Entry*> index;
  return index;
}

}  // namespace

// Takes ownership of cursor. The counter rises before use, so the first handle is "ztco1".
std::string cursorRegister(ZTCoords* cursor, const std::string& baseHandle) {
  char handle[32];
  std::snprintf(handle, sizeof handle, "ztco%d", ++cursorCounter);
  Entry& entry = cursors()[handle];
  entry.cursor.reset(cursor);
  entry.baseHandle = baseHandle;
  entryOf()[cursor] = &entry;
  return handle;
}

const std::string* cursorBaseHandle(const ZTCoords* cursor) {
  auto it = entryOf().find(cursor);
  return it == entryOf().end() ? nullptr : &it->second->baseHandle;
}

int cursorBaseAlive(const ZTCoords* cursor) {
  const ZTEventBase* base = cursor->eventBasePtr();
  if (!base) return 1;  // nothing to reach
  // The base pointer may dangle here, so it is only compared with what the handle resolves to now,
  // never followed.
  if (const std::string* handle = cursorBaseHandle(cursor))
    return ZTEventBase::ptrFromHandle(*handle) == base ? 1 : 0;
  return std::strcmp(ZTEventBase::handleFromPtr(base), "<INVALID>") != 0 ? 1 : 0;
}
