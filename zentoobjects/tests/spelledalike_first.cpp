// The first CSpelledAlike (see spelledalike.h): a number in the archive.
#include "spelledalike.h"
#include "archive.h"

namespace
{
// The unnamed namespace makes this a type distinct from the second file's CSpelledAlike.
class CSpelledAlike : public CObject
{
public:
    void Serialize(CArchive& archive) override
    {
        // IsStoring picks the direction, so one method both writes and reads number.
        if (archive.IsStoring())
            archive << number;
        else
            archive >> number;
    }
    int number = 0;
};
}  // namespace

void RegisterFirstSpelledAlike() { RegisterObjectClass<CSpelledAlike>(L"FirstSpelledAlike"); }
void UnregisterFirstSpelledAlike() { UnregisterObjectClass(L"FirstSpelledAlike"); }

CCountedPtr<CObject> MakeFirstSpelledAlike(int number)
{
    CSpelledAlike* object = new CSpelledAlike();
    object->number = number;
    return CCountedPtr<CObject>(object);
}

bool IsFirstSpelledAlike(const CObject* object, int* number)
{
    // Succeeds only for this file's class; the second file's same-named class yields null.
    const CSpelledAlike* mine = dynamic_cast<const CSpelledAlike*>(object);
    // A null number skips the copy, but the answer still holds.
    if (mine && number)
        *number = mine->number;
    return mine != nullptr;
}
