// Sequential writing and reading of 64 MiB through the in-memory file system (CVirtualFile
// behind CFile) against the same through a native file in the system's temporary folder.
// Each figure is the median of several runs, in MiB per second; run by hand under Wine.
#include "benchtiming.h"
#include "file.h"
#include "filemapping.h"
#include "filesystem.h"
#include "paths.h"
#include "virtualfilesystem.h"
#include <windows.h>
#include <cstdio>
#include <vector>

namespace
{
const int kRuns = 5;
const int kMiB = 64;
const int kBlock = 64 * 1024;
const long long kBytes = static_cast<long long>(kMiB) * 1024 * 1024;

double MiBPerSecond(double nanosecondsPerByte) { return 1e9 / nanosecondsPerByte / (1024.0 * 1024.0); }

void WriteWhole(const CUnicodeString& path, const std::vector<char>& block)
{
    CFile file(path, 0x1022);
    for (long long done = 0; done < kBytes; done += kBlock)
        file.Write(block.data(), kBlock);
}

void ReadWhole(const CUnicodeString& path, std::vector<char>& block)
{
    CFile file(path, 0x21);
    while (file.Read(block.data(), kBlock) > 0)
    {
    }
}

void Bench(const char* name, const CUnicodeString& path)
{
    std::vector<char> block(kBlock);
    for (int i = 0; i < kBlock; ++i)
        block[i] = static_cast<char>(i * 13);
    double write = MedianNanosecondsPerOperation(kRuns, kBytes, [&] { WriteWhole(path, block); });
    double read = MedianNanosecondsPerOperation(kRuns, kBytes, [&] { ReadWhole(path, block); });
    printf("%-34s write %8.0f MiB/s   read %8.0f MiB/s\n", name, MiBPerSecond(write), MiBPerSecond(read));
}
// The same bytes written again and again into ten windows, which all stay mapped: the
// copying alone, without mapping a window per block.
void BenchCachedWindows(const CUnicodeString& path)
{
    std::vector<char> block(kBlock, 'c');
    CFile file(path, 0x3043);
    const int windows = 10;
    double write = MedianNanosecondsPerOperation(kRuns, kBytes, [&] {
        for (long long done = 0; done < kBytes; done += kBlock)
        {
            if ((done / kBlock) % windows == 0)
                file.Seek(0, SEEK_FROM_START);
            file.Write(block.data(), kBlock);
        }
    });
    printf("%-34s write %8.0f MiB/s\n", "in-memory, ten windows kept mapped", MiBPerSecond(write));
}

// One window mapped and unmapped, the price of each block of a sequential pass.
void BenchMapping()
{
    CChunkFileMapping mapping;
    mapping.Create(MAPPING_READ_WRITE, 64 * kBlock);
    const int maps = 1024;
    double each = MedianNanosecondsPerOperation(kRuns, maps, [&] {
        for (int i = 0; i < maps; ++i)
        {
            char* view = static_cast<char*>(mapping.MapView(FILE_MAP_WRITE, (i % 64) * static_cast<INT64>(kBlock),
                                                              kBlock));
            view[0] = 1;
            mapping.UnmapView(view);
        }
    });
    printf("%-34s %8.0f us each\n", "map, touch and unmap one window", each / 1000.0);
}

// Deleting 160,000 empty in-memory files, all in one folder and spread over 400 folders:
// the time per entry should not depend on how wide a folder is.
void BenchTreeDeletion(const char* name, int folders)
{
    const int files = 160000;
    CUnicodeString top = VirtualFilesPrefix + L"bench tree";
    double each = MedianNanosecondsPerOperation(3, files, [&] {
        for (int i = 0; i < files; ++i)
        {
            CUnicodeString folder = top + L"\\d" + CUnicodeString::FromInt(i % folders);
            CFile(folder + L"\\f" + CUnicodeString::FromInt(i) + L".txt", 0x1022).Close();
        }
        DeleteDirectoryTree(GetVirtualFileSystem(), top, false);
    });
    printf("%-34s %8.2f us per file (made and deleted)\n", name, each / 1000.0);
}

// A file with one byte written near its end, cut far down and grown back: on disk the
// grown part costs nothing; in memory only the storage that once held data is cleared.
void BenchCutAndGrow(const char* name, const CUnicodeString& path, INT64 length)
{
    CFile file(path, 0x3043);
    file.Seek(length - 1, SEEK_FROM_START);
    file.Write("x", 1);
    double each = MedianNanosecondsPerOperation(kRuns, 1, [&] {
        file.SetLength(1);
        file.SetLength(length);
    });
    printf("%-34s %8.0f us per cut and growth of %lld MiB\n", name, each / 1000.0, length >> 20);
}
}  // namespace

int main()
{
    printf("sequential %d MiB in blocks of %d KiB, median of %d runs\n", kMiB, kBlock / 1024, kRuns);
    CUnicodeString memory = VirtualFilesPrefix + L"bench.bin";
    Bench("in-memory file (CVirtualFile)", memory);
    BenchCachedWindows(memory);
    GetVirtualFileSystem()->Delete(memory);
    BenchCutAndGrow("in-memory, cut and grown", memory, INT64(1) << 30);
    GetVirtualFileSystem()->Delete(memory);
    BenchMapping();
    BenchTreeDeletion("160,000 files in one folder", 1);
    BenchTreeDeletion("160,000 files in 400 folders", 400);
    CUnicodeString disk = MergePath(GetSystemTempPath(), L"zo virtualfile bench.bin");
    Bench("native file (Wine prefix temp)", disk);
    DeleteFileW(disk);
    BenchCutAndGrow("native file, cut and grown", disk, INT64(1) << 30);
    DeleteFileW(disk);
    return 0;
}
