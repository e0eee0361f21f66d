// Destructors that flush or close meet a full disk while the message handler cannot write
// its log either: nothing they report ends the process. Seen from a parent, as a failure
// here would end the test program.
#include "childprocess.h"
#include <gtest/gtest.h>
#include <string>

TEST(DestructorReports, AFailureTheHandlerCannotShowLeavesTheProgramRunning)
{
    for (const wchar_t* kind : {L"text-file", L"file", L"archive"})
    {
        SCOPED_TRACE(std::string(kind, kind + wcslen(kind)));
        SChildResult child = RunChildProgram(L"zentoobjects_destructor_child.exe", kind, true);
        EXPECT_EQ(0u, child.exitCode) << child.output;
        EXPECT_NE(std::string::npos, child.output.find("went on")) << child.output;
    }
}
