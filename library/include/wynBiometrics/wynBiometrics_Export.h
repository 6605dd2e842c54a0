// What the shared library exports: the classes and functions marked WYN_API (the public API).
// Everything else in it is hidden, so programs cannot come to depend on its internals. The
// framework's records and their text helpers are exported as they are compiled. On Windows the
// library is static and the mark is empty.
#pragma once

#if defined(_WIN32)
#define WYN_API
#else
#define WYN_API __attribute__((visibility("default")))
#endif
