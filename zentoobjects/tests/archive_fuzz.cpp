// A mutation fuzzer over the archive's reading side, run under Wine (the framework does
// not build natively): archives of a small class set are the seeds; a fixed-seed
// generator mutates them for a number of seconds, and every input is read object by
// object and string by string. Every input must end in success or a framework exception,
// with no other exception, no crash, no string memory left behind and no memory that
// grows beyond what the input could fill.
//
// The duration comes from ZO_ARCHIVE_FUZZ_SECONDS (default 3); the suite logs the count
// of inputs it ran.
#include "alloc.h"
#include "archive.h"
#include "archivetestkit.h"
#include "errorcapture.h"
#include "privateallocators.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
class CRandom
{
public:
    explicit CRandom(unsigned long long seed) : m_state(seed ? seed : 1) {}
    unsigned Next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return static_cast<unsigned>(m_state >> 11);
    }
    unsigned Below(unsigned limit) { return limit ? Next() % limit : 0; }

private:
    unsigned long long m_state;
};

CCountedPtr<CObject> MakeLine(int from, const char* name)
{
    CArchiveLine* line = new CArchiveLine();
    line->from = from;
    line->to = -from;
    line->name = name;
    return CCountedPtr<CObject>(line);
}

std::vector<std::string> MakeSeeds()
{
    std::vector<std::string> seeds;
    seeds.push_back(ArchivedBytes([](CArchive& a) { a.WriteObject(nullptr); }));
    seeds.push_back(ArchivedBytes(
        [](CArchive& a)
        {
            CArchiveShape shape;
            a.WriteObject(&shape);
            a.WriteObject(&shape);
            a.WriteObject(MakeLine(3, "line").Get());
        }));
    seeds.push_back(ArchivedBytes(
        [](CArchive& a)
        {
            CCountedPtr<CArchiveGroup> outer(new CArchiveGroup());
            CCountedPtr<CArchiveGroup> inner(new CArchiveGroup());
            inner->members.Add(MakeLine(1, "a"));
            inner->members.Add(CCountedPtr<CObject>());
            outer->members.Add(CCountedPtr<CObject>(inner.Get()));
            outer->members.Add(CCountedPtr<CObject>(new CArchiveShape()));
            outer->members.Add(MakeLine(-7, std::string(300, 'w').c_str()));
            a.WriteObject(outer.Get());
        }));
    seeds.push_back(ArchivedBytes([](CArchive& a) { a.WriteArchiveString(CString(std::string(260, 's').c_str())); }));
    return seeds;
}

const BYTE kInteresting[] = {0x00, 0x01, 0x02, 0x03, 0x7F, 0x80, 0xFE, 0xFF};

std::string Mutate(const std::string& seed, CRandom& random)
{
    std::string input = seed;
    int steps = 1 + static_cast<int>(random.Below(4));
    for (int step = 0; step < steps; ++step)
    {
        size_t at = input.empty() ? 0 : random.Below(static_cast<unsigned>(input.size()));
        switch (random.Below(6))
        {
        case 0:
            if (!input.empty())
                input[at] = static_cast<char>(input[at] ^ (1 << random.Below(8)));
            break;
        case 1:
            if (!input.empty())
                input[at] = static_cast<char>(kInteresting[random.Below(sizeof(kInteresting))]);
            break;
        case 2:
            input.insert(at, 1, static_cast<char>(kInteresting[random.Below(sizeof(kInteresting))]));
            break;
        case 3:
            if (!input.empty())
                input.erase(at, 1 + random.Below(4));
            break;
        case 4:
            input.resize(at);
            break;
        default:
            if (!input.empty() && input.size() < 4096)
                input.insert(at, input.substr(random.Below(static_cast<unsigned>(input.size())), 1 + random.Below(16)));
            break;
        }
    }
    return input;
}

// Reads until the input ends or raises a framework exception (anything else fails the
// test); the string memory in use while reading stays within what the input can fill.
void ReadAll(const std::string& input, bool strings)
{
    CMemoryTestFile file(input);
    LONG baseline = GetPrivateHeapManager().GetByteCount();
    LONG limit = baseline + 8 * static_cast<LONG>(input.size()) + 256 * 1024;
    file.onRead = [&]() { ASSERT_LE(GetPrivateHeapManager().GetByteCount(), limit) << "memory beyond the input"; };
    CArchive archive;
    archive.OpenForLoading(&file);
    try
    {
        while (archive.GetPosition() < static_cast<INT64>(input.size()))
        {
            if (strings)
            {
                CString text;
                archive.ReadArchiveString(text);
            }
            else
            {
                archive.ReadObject();
            }
        }
    }
    catch (CException* error)
    {
        delete error;
    }
}

int FuzzSeconds()
{
    const char* text = getenv("ZO_ARCHIVE_FUZZ_SECONDS");
    int seconds = text ? atoi(text) : 3;
    return seconds > 0 ? seconds : 3;
}
}  // namespace

TEST(ArchiveFuzz, MutatedArchivesReadCleanly)
{
    RegisterArchiveTestClasses();
    CErrorCapture capture(true);
    std::vector<std::string> seeds = MakeSeeds();
    for (const std::string& seed : seeds)
        ReadAll(seed, false);  // the seeds themselves read without trouble
    CRandom random(0x5EED2026ULL);
    ULONGLONG end = GetTickCount64() + 1000ULL * FuzzSeconds();
    long long inputs = 0;
    LONG baseline = GetPrivateHeapManager().GetByteCount();
    while (GetTickCount64() < end)
    {
        for (int i = 0; i < 200; ++i, ++inputs)
        {
            std::string input = Mutate(seeds[random.Below(static_cast<unsigned>(seeds.size()))], random);
            ReadAll(input, (inputs & 3) == 3);
            LONG now = GetPrivateHeapManager().GetByteCount();
            ASSERT_EQ(baseline, now) << "string memory left after input " << inputs;
        }
    }
    EXPECT_TRUE(capture.Shown().empty());
    RecordProperty("inputs", std::to_string(inputs));
    printf("archive fuzz: %lld inputs in %d s\n", inputs, FuzzSeconds());
}
