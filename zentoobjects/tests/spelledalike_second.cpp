// The second CSpelledAlike (see spelledalike.h): a text in the archive.
#include "spelledalike.h"
#include "archive.h"

namespace
{
// Distinct from the first file's CSpelledAlike, because each unnamed namespace gives its own type.
class CSpelledAlike : public CObject
{
public:
    void Serialize(CArchive& archive) override
    {
        // One method serves both ways; IsStoring decides whether text is written or read back.
        if (archive.IsStoring())
            archive << text;
        else
            archive >> text;
    }
    CString text;
};
}  // namespace

void RegisterSecondSpelledAlike() { RegisterObjectClass<CSpelledAlike>(L"SecondSpelledAlike"); }
void UnregisterSecondSpelledAlike() { UnregisterObjectClass(L"SecondSpelledAlike"); }

CCountedPtr<CObject> MakeSecondSpelledAlike(const char* text)
{
    CSpelledAlike* object = new CSpelledAlike();
    object->text = text;
    return CCountedPtr<CObject>(object);
}

bool IsSecondSpelledAlike(const CObject* object, CString* text)
{
    // The cast rejects the first file's same-named class.
    const CSpelledAlike* mine = dynamic_cast<const CSpelledAlike*>(object);
    // Passing null for text only asks whether the object is of this class.
    if (mine && text)
        *text = mine->text;
    return mine != nullptr;
}
