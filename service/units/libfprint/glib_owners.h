// Owners of the GLib and libfprint objects a reader holds. Each owns one reference (or one
// allocation) and gives it back when it goes, so no path through a callback forgets an unref or
// repeats one.
#pragma once

#include <glib-object.h>

#include <memory>

namespace wyn::service {

struct GObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};

// One reference to a GObject: FpDevice, FpPrint, FpImage, GCancellable.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes the one reference a call handed over, whether it came floating or not (libfprint hands
// out some new prints floating).
template <class T>
GObjectPtr<T> Adopt(T* object) {
  if (object != nullptr && g_object_is_floating(object)) {
    g_object_ref_sink(object);
  }
  return GObjectPtr<T>(object);
}

// A reference of its own to an object someone else holds.
template <class T>
GObjectPtr<T> Share(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

struct GPtrArrayUnref {
  void operator()(GPtrArray* array) const noexcept { g_ptr_array_unref(array); }
};
using PtrArrayPtr = std::unique_ptr<GPtrArray, GPtrArrayUnref>;

// An array that owns a reference to each object put in it.
inline PtrArrayPtr NewObjectArray() {
  return PtrArrayPtr(g_ptr_array_new_with_free_func(g_object_unref));
}

struct GFree {
  void operator()(gpointer memory) const noexcept { g_free(memory); }
};
// Memory a GLib call allocated (g_free).
template <class T>
using GMemoryPtr = std::unique_ptr<T, GFree>;

// The GError a call may set, freed when the slot goes.
class ErrorSlot {
 public:
  ErrorSlot() = default;
  ~ErrorSlot() { g_clear_error(&error_); }
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;

  GError** Out() noexcept { return &error_; }
  const GError* Get() const noexcept { return error_; }
  explicit operator bool() const noexcept { return error_ != nullptr; }
  bool Matches(GQuark domain, int code) const noexcept {
    return g_error_matches(error_, domain, code);
  }

 private:
  GError* error_ = nullptr;
};

}  // namespace wyn::service
