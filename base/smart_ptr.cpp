/*
 * Adjusts the plain, non-atomic count that smart_ptr holders of an object share.
 */
#include "dazazi/smart_ptr.h"

smart_base::~smart_base() = default;

void smart_base::incref() { ++refs_; }

int smart_base::decref() {
  if (refs_ > 0) --refs_;
  return static_cast<int>(refs_);
}
