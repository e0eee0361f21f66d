// Backpatching the TLM entries while tile-part bytes are still in the writer's
// buffer: the buffered bytes reach the target before the patch starts.
#include <gtest/gtest.h>

#include <vector>

#include "codestream/target_writer.h"
#include "codestream/tile_length_table.h"

namespace jp2codec {
namespace {

// A target that can go back and overwrite its earlier output.
class PatchableTarget : public CodestreamTarget {
 public:
  bool store(const std::uint8_t* bytes, int count) override {
    for (int i = 0; i < count; ++i) {
      if (write_at_ < data.size()) {
        data[write_at_++] = bytes[i];
      } else {
        data.push_back(bytes[i]);
        ++write_at_;
      }
    }
    return true;
  }
  bool begin_backpatch(std::int64_t distance) override {
    if (distance < 0 || static_cast<std::size_t>(distance) > data.size()) return false;
    write_at_ = data.size() - static_cast<std::size_t>(distance);
    return true;
  }
  void end_backpatch() override { write_at_ = data.size(); }

  std::vector<std::uint8_t> data;

 private:
  std::size_t write_at_ = 0;
};

TEST(BackpatchDrainTest, BufferedTilePartBytesReachTheTargetBeforeThePatch) {
  PatchableTarget target;
  TileLengthTable table;
  ASSERT_TRUE(table.prepare(1, 1));
  {
    TargetWriter writer(target);
    table.write_placeholders(writer);
    // One 20-byte tile-part, still in the writer's buffer when the patch begins.
    for (int i = 0; i < 20; ++i) writer.write_byte(static_cast<std::uint8_t>(0xA0 + i));
    table.record(0, 20);
    table.backpatch(writer, 0, 0);
  }
  const std::vector<std::uint8_t> expected_tlm = {0xFF, 0x55, 0x00, 0x0A, 0x00, 0x60,
                                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x14};
  ASSERT_EQ(target.data.size(), expected_tlm.size() + 20);
  EXPECT_EQ(std::vector<std::uint8_t>(target.data.begin(), target.data.begin() + 12), expected_tlm);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(target.data[12 + i], 0xA0 + i);
}

}  // namespace
}  // namespace jp2codec
