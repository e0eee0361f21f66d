// Construction order of the framework's static objects across source files.
// Lower numbers are built earlier and destroyed later, so the allocators outlive
// every static string, set and lock built on them.
#pragma once

#if defined(__GNUC__)
#define ZO_STATIC_ORDER(n) __attribute__((init_priority(n)))
#else
#define ZO_STATIC_ORDER(n)
#endif

// Values for ZO_STATIC_ORDER; 101..65535 are usable, unordered statics come last.
#define ZO_ORDER_MEMORY_SLOT 110   // thread-local slot of the current memory manager
#define ZO_ORDER_ALLOCATORS 120    // private allocators, virtual-memory pages, reserve
#define ZO_ORDER_CHARSET_POOL 130  // page pool of the character sets
#define ZO_ORDER_CHARSETS 140      // the framework's character classes
#define ZO_ORDER_FRAMEWORK 200     // later framework statics (locks, texts, messages)
