// Construction order of the framework's static objects across source files.
// Lower numbers are built earlier and destroyed later, so the allocators outlive
// every static string, set and lock built on them.
#pragma once

#if defined(__GNUC__)
#define ZO_STATIC_ORDER(n) __attribute__((init_priority(n)))
#else
#define ZO_STATIC_ORDER(n)
#endif

// Values for ZO_STATIC_ORDER, every one of the framework's in one list; 101..65535 are
// usable, unordered statics come last.
#define ZO_ORDER_STATIC_LOCKS 101       // the static locks, before everything that takes them
#define ZO_ORDER_THREAD_ARRAY_SLOT 105  // slot of the per-thread arrays
#define ZO_ORDER_MEMORY_SLOT 110        // thread-local slot of the current memory manager
#define ZO_ORDER_THREAD_OBJECTS 115     // per-thread objects
#define ZO_ORDER_ALLOCATORS 120         // private allocators, virtual-memory pages, reserve
#define ZO_ORDER_CHARSET_POOL 130       // page pool of the character sets
#define ZO_ORDER_CHARSETS 140           // the framework's character classes
#define ZO_ORDER_PATHS 150              // path constants, used by the file systems and later statics
#define ZO_ORDER_FRAMEWORK 200          // later framework statics (locks, texts, messages)
#define ZO_ORDER_MESSAGE_KEYS 200       // the framework's message keys
#define ZO_ORDER_MESSAGE_HANDLERS 210   // the built-in message handlers
#define ZO_ORDER_RESOURCE_MODULES 220   // the static resource modules
#define ZO_ORDER_FILE_SYSTEMS 225       // the file systems and their folder tables
#define ZO_ORDER_PROGRAM_MODULE 230     // the program's own registration as a resource module
