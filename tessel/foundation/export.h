// Symbol visibility of the preferences library.
//
// TESSEL_PREFS_EXPORT marks the classes, functions and data that the shared
// library exports. Everything else is hidden. Building the library defines
// TESSEL_PREFS_BUILDING; a host that links the static library defines
// TESSEL_PREFS_STATIC; a host that links the shared library defines neither.
//
// The macro lives in the lowest layer, so that the text type and everything
// above it can use it; tessel/api/export.h forwards here.
#ifndef TESSEL_FOUNDATION_EXPORT_H_
#define TESSEL_FOUNDATION_EXPORT_H_

#if defined(TESSEL_PREFS_STATIC)
#define TESSEL_PREFS_EXPORT
#elif defined(_WIN32)
#if defined(TESSEL_PREFS_BUILDING)
#define TESSEL_PREFS_EXPORT __declspec(dllexport)
#else
#define TESSEL_PREFS_EXPORT __declspec(dllimport)
#endif
#else
#define TESSEL_PREFS_EXPORT __attribute__((visibility("default")))
#endif

#endif  // TESSEL_FOUNDATION_EXPORT_H_
