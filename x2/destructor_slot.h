// The destructor's place in the interfaces' virtual tables, which differs by platform.
//
// On Windows the application is built with MSVC: an interface with a virtual destructor has
// one slot for it, first, the scalar deleting destructor `void* (unsigned flags)` (bit 0:
// free the memory too). An Itanium compiler (MinGW) gives a virtual destructor two slots, so
// there the interfaces declare that one slot themselves in place of the destructor, and
// whoever implements or destroys them goes through the two macros below. Everywhere else
// (and under MSVC or clang in MSVC mode) the interfaces keep their ordinary virtual
// destructor.
#pragma once

#if defined(_WIN32) && !defined(_MSC_VER)
#define ORVDOME_X2_MSVC_TABLES 1

// In place of `virtual ~Class() = default;`: the one slot, first, and a destructor only the
// implementing class reaches.
#define ORVDOME_X2_DESTRUCTOR_SLOT(Class)                     \
 public:                                                      \
  virtual void* scalarDeletingDestructor(unsigned flags) = 0; \
                                                              \
 protected:                                                   \
  ~Class() = default;                                         \
                                                              \
 public:

// In a class that implements interfaces: fills their destructor slot with its own destruction.
// A class derived from it that is destroyed through an interface fills the slot again.
#define ORVDOME_X2_IMPLEMENTS_DESTRUCTOR(Class)                  \
  void* scalarDeletingDestructor(unsigned flags) override {      \
    this->~Class();                                              \
    if (flags & 1u) ::operator delete(static_cast<void*>(this)); \
    return this;                                                 \
  }

#else

#define ORVDOME_X2_DESTRUCTOR_SLOT(Class) \
 public:                                  \
  virtual ~Class() = default;

#define ORVDOME_X2_IMPLEMENTS_DESTRUCTOR(Class)

#endif

namespace orv::x2 {

// Destroys an object received through one of the interfaces, as the application would
// (delete through the interface); null is left alone.
template <class Interface>
void destroy(Interface* object) {
  if (!object) return;
#if defined(ORVDOME_X2_MSVC_TABLES)
  object->scalarDeletingDestructor(1u);
#else
  delete object;
#endif
}

}  // namespace orv::x2
