// Intrusive reference counting for the objects handed between the event
// base, the collector and the parser plug-in (streams, parsers, kernel
// information). A new object belongs to the first smart_ptr that takes it;
// the last smart_ptr to let go deletes it through the virtual destructor.
#ifndef DAZAZI_SMART_PTR_H
#define DAZAZI_SMART_PTR_H

#include "dazazi/export.h"

class DAZAZI_EXPORT smart_base {
 public:
  smart_base() : refs_(0) {}
  smart_base(const smart_base&) : refs_(0) {}  // counts are never copied
  smart_base& operator=(const smart_base&) { return *this; }
  virtual ~smart_base();

  void incref();
  // Never goes below 0 and never deletes: that is the holder's job.
  int decref();
  unsigned refCount() const { return refs_; }

 private:
  unsigned refs_;
};

template <class T>
class smart_ptr {
 public:
  smart_ptr(T* p = nullptr) : p_(p) {  // NOLINT: taking a plain pointer is the point
    if (p_) p_->incref();
  }
  smart_ptr(const smart_ptr& other) : p_(other.p_) {
    if (p_) p_->incref();
  }
  ~smart_ptr() { release(); }

  smart_ptr& operator=(const smart_ptr& other) {
    // Take the new reference first, so that assigning a holder of the same
    // object never drops it to zero on the way.
    T* p = other.p_;
    if (p) p->incref();
    release();
    p_ = p;
    return *this;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator!() const { return p_ == nullptr; }

 private:
  void release() {
    T* p = p_;
    p_ = nullptr;
    if (p && p->decref() == 0) delete p;
  }

  T* p_;
};

#endif
