/*
 * Windows-build helpers: locating files beside the test program, loading catalogue DLLs and
 * binding their exports.
 */
#pragma once

#include <windows.h>

#include <string>

#include "catalogue_under_test.h"

std::wstring BesideProgram(const std::string& fileName);
std::wstring ModulePath(const std::string& name);
HMODULE LoadedModule(const std::string& name);
CatalogueUnderTest BindCatalogue(HMODULE module, const std::string& name);
