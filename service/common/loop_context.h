// Which GLib context the service's sources go to.
//
// libfprint and GUsb attach their work to the global default context (libfprint's enumeration
// even iterates it by name), so the thread that drives the readers owns that context. The
// service therefore runs its own loop on a context of its own, pushed as its main thread's
// thread-default (ServiceContext below), and every source it adds goes through these helpers onto
// the calling thread's thread-default context. A thread that pushed nothing uses the global
// default, which keeps single-threaded programs and tests working unchanged.
#pragma once

#include <glib.h>

namespace wyn::service {

// The service's context, pushed as the calling thread's thread-default for the object's
// lifetime. There is one per process and it is never freed: GLib's signal thread may still wake
// it (writing to its wakeup descriptor) while the service shuts down.
class ServiceContext {
 public:
  ServiceContext();
  ~ServiceContext();
  ServiceContext(const ServiceContext&) = delete;
  ServiceContext& operator=(const ServiceContext&) = delete;

  GMainContext* Get() const { return context_; }

 private:
  GMainContext* context_;
};

// The calling thread's thread-default context (the global default when it pushed none); a new
// reference.
GMainContext* CurrentContext();

// Like g_idle_add, g_timeout_add and g_source_attach, on the calling thread's context.
guint AddIdle(GSourceFunc function, gpointer data);
guint AddTimeout(guint milliseconds, GSourceFunc function, gpointer data);
guint AttachSource(GSource* source);
// An idle call on a given context, from any thread.
guint AddIdleOn(GMainContext* context, GSourceFunc function, gpointer data);
// Like g_source_remove, for a source added through the helpers above from this thread.
void RemoveSource(guint id);

}  // namespace wyn::service
