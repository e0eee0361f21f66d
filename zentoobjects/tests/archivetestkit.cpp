// Test helper: see archivetestkit.h.
#include "archivetestkit.h"
#include "message.h"

namespace
{
const int kMaxGroupDepth = 64;
}

void CArchiveGroup::Serialize(CArchive& archive)
{
    if (archive.IsStoring())
    {
        archive.WriteCompactInt(members.GetCount());
        for (int i = 0; i < members.GetCount(); ++i)
            archive.WriteObject(members[i].Get());
        return;
    }
    // Nesting is bounded, so that a corrupt archive cannot exhaust the stack.
    static thread_local int s_depth = 0;
    if (s_depth >= kMaxGroupDepth)
    {
        ThrowMessage(ERR_BAD_ARCHIVE.GetName(), archive.GetName());
        return;
    }
    struct SDepth
    {
        SDepth() { ++s_depth; }
        ~SDepth() { --s_depth; }
    } depth;
    int count = archive.ReadCompactInt();
    // A corrupt count must not make the reader loop for ages: every member costs a byte.
    for (int i = 0; i < count && archive.IsOpen(); ++i)
        members.Add(archive.ReadObject());
}

void RegisterArchiveTestClasses()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    RegisterObjectClass<CArchiveShape>(L"Shape");
    RegisterObjectClass<CArchiveLine>(L"Line");
    RegisterObjectClass<CArchiveGroup>(L"Group");
    RegisterObjectClass<CArchiveLink>(L"Link");
}
