// Two classes spelled alike, CSpelledAlike, each in the unnamed namespace of a source
// file of its own (spelledalike_first.cpp, spelledalike_second.cpp): two types whose
// type names read the same. Each file registers its class, makes objects of it and
// tells its own objects apart from any other.
#pragma once
#include "object.h"

// Registers the class under its name ("FirstSpelledAlike", "SecondSpelledAlike"); forgets it.
void RegisterFirstSpelledAlike();
void UnregisterFirstSpelledAlike();
void RegisterSecondSpelledAlike();
void UnregisterSecondSpelledAlike();

// An object of the file's class with a value (the first keeps a number, the second a text).
CCountedPtr<CObject> MakeFirstSpelledAlike(int number);
CCountedPtr<CObject> MakeSecondSpelledAlike(const char* text);

// Whether the object is of the file's class, and its value.
bool IsFirstSpelledAlike(const CObject* object, int* number);
bool IsSecondSpelledAlike(const CObject* object, CString* text);
