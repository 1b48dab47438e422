/*
 * Default bodies for the plug-in interface: a parser copies and drops its two pointers without
 * closing or deleting anything, and its collection hooks do nothing unless overridden.
 */
#include "dazazi/parser.h"

CKernelInfo::~CKernelInfo() = default;

CParser::CParser(CEventBase* eventBase, FILE* dumpFile) : eventBase_(eventBase), dumpFile_(dumpFile) {}
CParser::CParser(const CParser& other)
    : smart_base(other), eventBase_(other.eventBase_), dumpFile_(other.dumpFile_) {}
// Assigns only the two pointers; smart_base's own assignment is not called, so this object's base
// part stays as it was.
CParser& CParser::operator=(const CParser& other) {
  eventBase_ = other.eventBase_;
  dumpFile_ = other.dumpFile_;
  return *this;
}
CParser::~CParser() = default;

void CParser::collectionBegin() {}
void CParser::collectionEnd() {}
void CParser::reserved() {}
