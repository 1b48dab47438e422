// The process-wide registry of the cursors that ztCoordsCreate makes, by
// handle "ztco<n>" (numbers never reused). Each cursor lives as long as the
// process: its command may be deleted, the cursor stays. With each cursor
// the registry keeps the handle of its event base, so that the cursor
// command can tell whether that event base still exists before it uses it.
// Once that event base is gone, the cursor's walk (what it keeps between
// steps, a few kB) is given back at a later registration, so a long-lived
// process that makes cursor after cursor over log after log keeps only the
// cursors themselves.
#ifndef DAZAZI_TCL_CURSOR_REGISTRY_H
#define DAZAZI_TCL_CURSOR_REGISTRY_H

#include <string>

class ZTCoords;
class ZTEventBase;

// Takes the cursor, made over the event base registered under baseHandle,
// and enters it under the next handle, which it returns.
std::string cursorRegister(ZTCoords* cursor, const std::string& baseHandle);

// The handle of the event base of a registered cursor; null for a cursor
// that is not in the registry.
const std::string* cursorBaseHandle(const ZTCoords* cursor);

// 1 when the cursor's event base still exists: for a registered cursor, the
// object registered under its event base's handle is still that event base;
// for another cursor, its event base is registered at all.
int cursorBaseAlive(const ZTCoords* cursor);

#endif
