// ByteOutput buffering and big-endian writes; TargetWriter's hand-over to the target.
#include <gtest/gtest.h>

#include <numeric>

#include "codestream/target_writer.h"
#include "support/io_memory_streams.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::VectorOutput;
using testing::MemoryTarget;

// Each multi-byte value must leave most significant byte first: 0xFF4F gives FF then 4F, and
// 0x01020304 gives 01 02 03 04.
TEST(ByteOutputTest, WritesValuesBigEndianByteByByte) {
  VectorOutput out;
  out.write_byte(0x12);
  out.write_u16(0xFF4F);
  out.write_u32(0x01020304);
  const std::uint8_t raw[] = {0xAA, 0xBB};
  out.write_bytes(raw, 2);
  out.drain_buffer();
  EXPECT_EQ(out.drained_bytes(), (Bytes{0x12, 0xFF, 0x4F, 0x01, 0x02, 0x03, 0x04, 0xAA, 0xBB}));
}

TEST(ByteOutputTest, DrainsOnlyWhenTheBufferIsFullAndAByteIsWaiting) {
  VectorOutput out;
  // Exactly buffer_size bytes fill the buffer without a drain; the drain waits for byte
  // buffer_size + 1.
  for (int i = 0; i < ByteOutput::buffer_size; ++i) out.write_byte(static_cast<std::uint8_t>(i));
  EXPECT_EQ(out.drains(), 0);
  out.write_byte(0x77);
  EXPECT_EQ(out.drains(), 1);
  EXPECT_EQ(out.drained_bytes().size(), static_cast<std::size_t>(ByteOutput::buffer_size));
}

// An application's drain_buffer that forgets to empty the buffer must not make the
// next write run past it.
class ForgetfulOutput : public ByteOutput {
 public:
  // Counts the call but leaves the buffer as it was.
  void drain_buffer() override { ++drains; }
  int drains = 0;
};

TEST(ByteOutputTest, AForgetfulDrainStillLeavesRoomForTheNextByte) {
  ForgetfulOutput out;
  // The drains fall at bytes buffer_size + 1 and 2 * buffer_size + 1, each followed by writing on
  // from the buffer's start, so 3 * buffer_size bytes cost 2 drains.
  for (int i = 0; i < 3 * ByteOutput::buffer_size; ++i) out.write_byte(1);
  EXPECT_EQ(out.drains, 2);
}

TEST(TargetWriterTest, StoresAtMost512BytesPerCallAndTheRestAtItsEnd) {
  MemoryTarget target;
  Bytes written(1300);
  std::iota(written.begin(), written.end(), 0);
  {
    TargetWriter writer(target);
    writer.write_bytes(written.data(), written.size());
    // Two 512-byte stores of the 1300 bytes have gone out while the writer lives; the last 276 go
    // when it is destroyed at the end of this block.
    EXPECT_EQ(writer.bytes_stored(), 1024);
  }
  EXPECT_EQ(target.store_sizes(), (std::vector<int>{512, 512, 276}));
  EXPECT_EQ(target.data(), written);
}

TEST(TargetWriterTest, DrainWithNothingBufferedDoesNotCallTheTarget) {
  MemoryTarget target;
  {
    TargetWriter writer(target);
    // An empty drain makes no store, so 0xFFD9 leaves in one store of 2 and the destructor adds
    // none.
    writer.drain_buffer();
    writer.write_u16(0xFFD9);
    writer.drain_buffer();
    EXPECT_EQ(writer.bytes_stored(), 2);
  }
  EXPECT_EQ(target.store_sizes(), (std::vector<int>{2}));
}

}  // namespace
}  // namespace jp2codec
