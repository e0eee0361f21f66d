// Marks the classes and functions that jp2codec.dll exports: the public interface and
// nothing else. Static and native builds export nothing in particular.
#ifndef JP2CODEC_EXPORT_H
#define JP2CODEC_EXPORT_H

#if defined(_WIN32) && defined(JP2CODEC_BUILDING_DLL)
#define JP2CODEC_API __declspec(dllexport)
#else
#define JP2CODEC_API
#endif

#endif  // JP2CODEC_EXPORT_H
