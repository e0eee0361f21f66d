// Completion of a UTF-8 character cut at the end of a file.
#include "cutcharacters.h"

namespace
{
bool IsContinuation(BYTE byte) { return (byte & 0xC0) == 0x80; }

// The length a lead byte announces; 0 for bytes that begin no valid sequence.
int AnnouncedLength(BYTE lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// The second byte of a sequence: these leads would otherwise give an over-long form.
BYTE SecondByteFor(BYTE lead)
{
    if (lead == 0xE0)
        return 0xA0;
    if (lead == 0xF0)
        return 0x90;
    return 0x80;
}
}  // namespace

int CompleteCutUtf8(const BYTE* tail, int count, BYTE completion[kMaxUtf8Completion])
{
    // A cut sequence is its lead and at most two continuation bytes.
    int lead = count - 1;
    while (lead >= 0 && lead > count - kMaxUtf8Completion && IsContinuation(tail[lead]))
        --lead;
    if (lead < 0 || IsContinuation(tail[lead]))
        return 0;
    int present = count - lead;
    int announced = AnnouncedLength(tail[lead]);
    if (present >= announced)
        return 0;
    int missing = announced - present;
    for (int i = 0; i < missing; ++i)
        completion[i] = present + i == 1 ? SecondByteFor(tail[lead]) : 0x80;
    return missing;
}
