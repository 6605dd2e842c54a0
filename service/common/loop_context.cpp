#include "loop_context.h"

namespace wyn::service {

namespace {

GMainContext* ProcessServiceContext() {
  static GMainContext* const context = g_main_context_new();
  return context;
}

}  // namespace

ServiceContext::ServiceContext() : context_(ProcessServiceContext()) {
  g_main_context_push_thread_default(context_);
}

ServiceContext::~ServiceContext() {
  g_main_context_pop_thread_default(context_);
}

GMainContext* CurrentContext() {
  return g_main_context_ref_thread_default();
}

guint AttachSource(GSource* source) {
  return g_source_attach(source, g_main_context_get_thread_default());
}

guint AddIdleOn(GMainContext* context, GSourceFunc function, gpointer data) {
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, function, data, nullptr);
  const guint id = g_source_attach(source, context);
  g_source_unref(source);
  return id;
}

guint AddIdle(GSourceFunc function, gpointer data) {
  return AddIdleOn(g_main_context_get_thread_default(), function, data);
}

guint AddTimeout(guint milliseconds, GSourceFunc function, gpointer data) {
  GSource* source = g_timeout_source_new(milliseconds);
  g_source_set_callback(source, function, data, nullptr);
  const guint id = AttachSource(source);
  g_source_unref(source);
  return id;
}

void RemoveSource(guint id) {
  if (GSource* source = g_main_context_find_source_by_id(g_main_context_get_thread_default(), id)) {
    g_source_destroy(source);
  }
}

}  // namespace wyn::service
