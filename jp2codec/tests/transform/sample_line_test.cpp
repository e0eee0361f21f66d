// Sample lines and the arena: reservation sizes, the pieces handed out, and errors
// for storage taken before a block is attached or beyond what was reserved.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "jp2codec/samples.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec {
namespace {

using testing::ScopedTestSinks;
using testing::SinkError;

TEST(SampleArenaTest, ReserveLinesAddsRoundedWidthAndExtension) {
  SampleArena arena;
  reserve_lines(arena, true, 10, 2, 3);
  EXPECT_EQ(arena.total_reserved(), 3u * (24 + 8));
  reserve_lines(arena, false, 3, 1, 2);
  EXPECT_EQ(arena.total_reserved(), 96u + 2 * (16 + 8));
}

struct LineSizeCase {
  int width;
  bool is_16bit;
  std::size_t bytes;
};

TEST(SampleLineTest, LinesTakeTheirWidthPlusMarginsRounded) {
  const LineSizeCase cases[] = {{5, true, 16 * 2 + 8}, {5, false, 14 * 4 + 8}, {0, true, 8 * 2 + 8},
                                {8, true, 16 * 2 + 8}, {9, true, 20 * 2 + 8}, {1, false, 10 * 4 + 8}};
  for (const LineSizeCase& c : cases) {
    SampleArena arena;
    SampleLine line;
    line.reserve(arena, c.width, true, c.is_16bit);
    EXPECT_EQ(arena.total_reserved(), c.bytes) << "width " << c.width;
    EXPECT_TRUE(line.is_pending());
    std::vector<std::uint64_t> block(c.bytes / 8 + 1);
    arena.attach_block(block.data());
    line.take_storage();
    EXPECT_TRUE(line.is_ready());
    EXPECT_EQ(arena.bytes_handed_out(), c.bytes);
    // The first sample lies 8 bytes into the piece.
    const auto* first = c.is_16bit ? static_cast<const void*>(line.fixed())
                                   : static_cast<const void*>(line.ints());
    EXPECT_EQ(static_cast<const std::uint8_t*>(first), reinterpret_cast<std::uint8_t*>(block.data()) + 8);
  }
}

TEST(SampleLineTest, ANewLineIsEmpty) {
  SampleLine line;
  EXPECT_EQ(line.width(), 0);
  EXPECT_FALSE(line.is_pending());
  EXPECT_FALSE(line.is_ready());
  EXPECT_EQ(line.ints(), nullptr);
  line.take_storage();  // nothing reserved: nothing taken
  EXPECT_FALSE(line.is_ready());
}

TEST(SampleArenaTest, PiecesLieAfterTheirRoundedLeftMargin) {
  SampleArena arena;
  arena.reserve(1024);
  std::vector<std::uint64_t> block(128);
  auto* base = reinterpret_cast<std::uint8_t*>(block.data());
  arena.attach_block(base);
  std::int16_t* first = take_16bit_piece(arena, 3, 5);  // 4 + 8 samples
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(first), base + 8);
  EXPECT_EQ(arena.bytes_handed_out(), 24u);
  std::int32_t* second = take_32bit_piece(arena, 1, 3);  // 2 + 4 samples
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(second), base + 24 + 8);
  EXPECT_EQ(arena.bytes_handed_out(), 48u);
}

TEST(SampleArenaTest, StorageBeyondTheReservationIsAnError) {
  ScopedTestSinks sinks;
  SampleArena arena;
  SampleLine line;
  line.reserve(arena, 4, true, true);
  std::vector<std::uint64_t> block(16);
  arena.attach_block(block.data());
  line.take_storage();
  try {
    take_16bit_piece(arena, 0, 1);
    FAIL() << "no error";
  } catch (const SinkError& error) {
    // Internal errors name the source file of the check.
    EXPECT_NE(std::string(error.what()).find("sample_line.cpp"), std::string::npos) << error.what();
  }
}

// Sizes that would wrap around are errors: a wrapped size would make the application
// attach a block, or take_storage() a piece, far smaller than the line written into it.
TEST(SampleArenaTest, SizesBeyondWhatCanBeAddressedAreErrors) {
  const std::function<void(SampleArena&)> oversized[] = {
      [](SampleArena& arena) { reserve_lines(arena, false, INT_MAX, INT_MAX, INT_MAX); },
      [](SampleArena& arena) {
        arena.reserve(SIZE_MAX - 8);
        arena.reserve(16);
      },
      [](SampleArena& arena) {
        arena.reserve(SIZE_MAX - 8);
        SampleLine line;
        line.reserve(arena, 1, true, false);
      },
      // The width and its margin of 8 samples must fit an int when the line is taken.
      [](SampleArena& arena) {
        SampleLine line;
        line.reserve(arena, INT_MAX - 7, true, true);
      },
  };
  for (const auto& reserve : oversized) {
    ScopedTestSinks sinks;
    SampleArena arena;
    try {
      reserve(arena);
      FAIL() << "no error; total " << arena.total_reserved();
    } catch (const SinkError& error) {
      EXPECT_NE(std::string(error.what()).find("too large to be held in memory"),
                std::string::npos) << error.what();
    }
  }
}

TEST(SampleArenaTest, StorageBeforeABlockIsAttachedIsAnError) {
  ScopedTestSinks sinks;
  SampleArena arena;
  SampleLine line;
  line.reserve(arena, 4, true, false);
  EXPECT_THROW(line.take_storage(), SinkError);
}

// Room reserved after the block was attached lies beyond that block: a line (or a
// stage built late) taking it would write past the application's block.
TEST(SampleArenaTest, RoomReservedAfterTheBlockIsAttachedIsAnErrorUntilANewBlock) {
  ScopedTestSinks sinks;
  SampleArena arena;
  SampleLine early;
  early.reserve(arena, 4, true, false);
  std::vector<std::uint64_t> block(arena.total_reserved() / 8);
  arena.attach_block(block.data());
  SampleLine late;
  late.reserve(arena, 100, true, false);
  try {
    late.take_storage();
    FAIL() << "a piece beyond the attached block was handed out";
  } catch (const SinkError& error) {
    EXPECT_NE(std::string(error.what()).find("reserved after the arena's block was attached"), std::string::npos)
        << error.what();
  }
  early.take_storage();  // reserved before the block: still handed out
  EXPECT_TRUE(early.is_ready());
  std::vector<std::uint64_t> larger(arena.total_reserved() / 8);
  arena.attach_block(larger.data());
  late.take_storage();
  EXPECT_TRUE(late.is_ready());
}

}  // namespace
}  // namespace jp2codec
