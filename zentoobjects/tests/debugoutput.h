// Test helper: collects what the process sends to the debugger (OutputDebugString).
#pragma once
#include <string>

class CDebugOutputCapture
{
public:
    CDebugOutputCapture();
    ~CDebugOutputCapture();
    std::string Text() const;
};
