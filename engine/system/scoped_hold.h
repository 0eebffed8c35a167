// Holds a lock for the lifetime of a scope. The engine has several kinds of lock (the
// platform's, one made on first use, the sound layer's, an open archive's), each with its
// own enter and leave calls; one holder serves them all, so that the enter/leave pairing
// and the refusal to copy a held lock are written once. Each kind names it through an
// alias beside its own calls.
#pragma once

template <typename Lock, void (*Enter)(Lock*), void (*Leave)(Lock*)>
class ScopedHold {
 public:
  explicit ScopedHold(Lock* lock) : lock_(lock) { Enter(lock_); }
  ~ScopedHold() { Leave(lock_); }
  ScopedHold(const ScopedHold&) = delete;
  ScopedHold& operator=(const ScopedHold&) = delete;

 private:
  Lock* lock_;
};
