// SourceReader: refills of at most 512 bytes, put-back room, read limits, bytes
// counted apart, jumps and scoped reading. Most cases run with sources that hand
// out every size from 1 to 512 bytes per fetch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "codestream/source_reader.h"
#include "support/io_memory_streams.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::MemorySource;
using testing::read_all;
using testing::ScopedTestSinks;
using testing::SinkError;

// Fetch sizes are tried from 1 up to the reader's buffer size, the largest request a refill may
// make.
constexpr int kLargestFetch = ByteInput::buffer_size;

// Multiplying by 7 repeats every 256 bytes, and adding i / 256 makes bytes that lie 256 apart
// differ, so a byte read from a whole buffer too far off does not match.
Bytes counting_bytes(int count) {
  Bytes bytes(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return bytes;
}

// Every fetch size must give back all 1500 bytes in order, end exhausted at position 1500, and
// never request more than one buffer.
TEST(SourceReaderTest, DeliversEveryByteWhateverTheFetchSize) {
  const Bytes data = counting_bytes(1500);
  for (int per_fetch = 1; per_fetch <= kLargestFetch; ++per_fetch) {
    SCOPED_TRACE("bytes per fetch " + std::to_string(per_fetch));
    MemorySource source(data, per_fetch);
    SourceReader reader(source);
    EXPECT_EQ(read_all(reader), data);
    EXPECT_TRUE(reader.is_exhausted());
    EXPECT_EQ(reader.span_end(), 1500);
    EXPECT_LE(source.largest_request(), kLargestFetch);
  }
}

// The steps add up as 700 taken, 300 dropped and byte 1000 read, which leaves 1400 - 1001 = 399
// bytes; a drop at the end then returns 0.
TEST(SourceReaderTest, BlockReadsAndDropsMixWithSingleBytes) {
  const Bytes data = counting_bytes(1400);
  for (int per_fetch : {1, 3, 100, 511, 512}) {
    SCOPED_TRACE("bytes per fetch " + std::to_string(per_fetch));
    MemorySource source(data, per_fetch);
    SourceReader reader(source);
    Bytes block(700);
    ASSERT_EQ(reader.take_bytes(block.data(), 700), 700);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), data.begin()));
    EXPECT_EQ(reader.drop_bytes(300), 300);
    std::uint8_t byte = 0;
    ASSERT_TRUE(reader.take_byte(byte));
    EXPECT_EQ(byte, data[1000]);
    EXPECT_EQ(reader.take_bytes(block.data(), 700), 399);  // only the rest is there
    EXPECT_EQ(reader.drop_bytes(5), 0);
  }
}

TEST(SourceReaderTest, SixBytesCanBePutBackAcrossARefill) {
  const Bytes data = counting_bytes(1100);
  for (int per_fetch = 1; per_fetch <= kLargestFetch; per_fetch += 1) {
    // consumed = per_fetch + 2 makes the put-back bytes straddle the first fetch's end, 600 passes
    // one 512-byte buffer, and with one byte per fetch every byte comes from its own fetch.
    for (int consumed : {6, 7, std::max(6, per_fetch + 2), 600}) {
      MemorySource source(data, per_fetch);
      SourceReader reader(source);
      Bytes first(static_cast<std::size_t>(consumed));
      ASSERT_EQ(reader.take_bytes(first.data(), consumed), consumed);
      // The last byte read goes back first.
      for (std::size_t back = 1; back <= ByteInput::put_back_room; ++back) {
        reader.put_back(first.at(first.size() - back));
      }
      Bytes again(ByteInput::put_back_room);
      ASSERT_EQ(reader.take_bytes(again.data(), ByteInput::put_back_room), ByteInput::put_back_room);
      EXPECT_TRUE(std::equal(again.begin(), again.end(), first.end() - ByteInput::put_back_room))
          << "per fetch " << per_fetch << ", consumed " << consumed;
      // Each put-back moves the position back one byte, so rereading the bytes returns the
      // position to consumed.
      EXPECT_EQ(reader.position(), consumed);
    }
  }
}

TEST(SourceReaderTest, PuttingBackMoreThanTheRoomIsAnInternalError) {
  ScopedTestSinks sinks;
  MemorySource source(counting_bytes(10), 1);
  SourceReader reader(source);
  std::uint8_t byte;
  ASSERT_TRUE(reader.take_byte(byte));
  // The byte just taken frees one place, so put_back_room + 1 put-backs are accepted; the next one
  // is reported through the sink as an error.
  for (int i = 0; i < ByteInput::put_back_room + 1; ++i) reader.put_back(byte);
  EXPECT_THROW(reader.put_back(byte), SinkError);
}

TEST(SourceReaderTest, LimitBelowTheBytesConsumedExhaustsAtOnce) {
  for (int per_fetch = 1; per_fetch <= kLargestFetch; ++per_fetch) {
    SCOPED_TRACE("bytes per fetch " + std::to_string(per_fetch));
    MemorySource source(counting_bytes(2000), per_fetch);
    SourceReader reader(source);
    Bytes block(1100);
    ASSERT_EQ(reader.take_bytes(block.data(), 1100), 1100);
    std::uint8_t byte;
    ASSERT_TRUE(reader.take_byte(byte));
    reader.put_back(byte);  // at least one byte beyond 1,100 is buffered
    // A limit behind the position ends reading at once, and span_end keeps the 1100 bytes already
    // consumed.
    reader.set_limit(1000);
    EXPECT_TRUE(reader.is_exhausted());
    EXPECT_FALSE(reader.take_byte(byte));
    EXPECT_EQ(reader.span_end(), 1100);
  }
}

TEST(SourceReaderTest, LimitInsideTheBufferCutsItsEnd) {
  const Bytes data = counting_bytes(2000);
  for (int per_fetch = 1; per_fetch <= kLargestFetch; ++per_fetch) {
    SCOPED_TRACE("bytes per fetch " + std::to_string(per_fetch));
    MemorySource source(data, per_fetch);
    SourceReader reader(source);
    Bytes block(1100);
    ASSERT_EQ(reader.take_bytes(block.data(), 1100), 1100);
    // This limit falls inside data already buffered, so the reader must cut its buffer end at byte
    // 1150.
    reader.set_limit(1150);
    EXPECT_FALSE(reader.is_exhausted());
    EXPECT_EQ(read_all(reader), Bytes(data.begin() + 1100, data.begin() + 1150));
    EXPECT_EQ(reader.span_end(), 1150);
  }
}

TEST(SourceReaderTest, FetchesNeverAskBeyondTheLimit) {
  const Bytes data = counting_bytes(2000);
  for (int per_fetch = 1; per_fetch <= kLargestFetch; ++per_fetch) {
    MemorySource source(data, per_fetch);
    SourceReader reader(source);
    reader.set_limit(700);
    // Whatever the fetch size, exactly the 700 bytes below the limit come out.
    EXPECT_EQ(read_all(reader).size(), 700u) << "per fetch " << per_fetch;
  }
}

// A limit can only be lowered: INT64_MAX clamps to no_limit, and 9 set after 8 is ignored.
TEST(SourceReaderTest, HigherLimitsAreIgnoredAndHugeOnesClamped) {
  MemorySource source(counting_bytes(10));
  SourceReader reader(source);
  EXPECT_EQ(reader.limit(), SourceReader::no_limit);
  reader.set_limit(INT64_MAX);
  EXPECT_EQ(reader.limit(), SourceReader::no_limit);
  reader.set_limit(8);
  reader.set_limit(9);
  EXPECT_EQ(reader.limit(), 8);
  EXPECT_EQ(read_all(reader).size(), 8u);
}

// Bytes counted apart move the limit forward by their number: 50 are dropped, 120 are dropped
// while counting apart, and the limit becomes 220, so reading resumes at 170 and yields 50 bytes.
TEST(SourceReaderTest, BytesCountedApartAreNotChargedToTheLimit) {
  const Bytes data = counting_bytes(1000);
  for (int per_fetch = 1; per_fetch <= kLargestFetch; ++per_fetch) {
    SCOPED_TRACE("bytes per fetch " + std::to_string(per_fetch));
    MemorySource source(data, per_fetch);
    SourceReader reader(source);
    reader.set_limit(100);
    EXPECT_EQ(reader.drop_bytes(50), 50);
    reader.start_counting_apart();
    EXPECT_EQ(reader.drop_bytes(120), 120);  // past the limit of 100
    EXPECT_EQ(reader.stop_counting_apart(), 120);
    EXPECT_EQ(reader.bytes_counted_apart(), 120);
    // The limit moved on by the bytes counted apart: 50 more can be read.
    EXPECT_EQ(read_all(reader), Bytes(data.begin() + 170, data.begin() + 220));
    EXPECT_EQ(reader.span_end(), 220);
  }
}

// A reader stopped at its limit of 100 can still drop 30 bytes counted apart; the limit moves to
// 130, which is the position, so nothing more can be read.
TEST(SourceReaderTest, CountingApartReopensAReaderStoppedByItsLimit) {
  MemorySource source(counting_bytes(300), 512);
  SourceReader reader(source);
  reader.set_limit(100);
  EXPECT_EQ(read_all(reader).size(), 100u);
  reader.start_counting_apart();
  EXPECT_EQ(reader.drop_bytes(30), 30);
  EXPECT_EQ(reader.stop_counting_apart(), 30);
  std::uint8_t byte;
  EXPECT_FALSE(reader.take_byte(byte));  // 100 + 30 bytes are used up
}

TEST(SourceReaderTest, MoveInsideTheBufferOnlyMovesThePointer) {
  const Bytes data = counting_bytes(1000);
  MemorySource source(data, 512, CodestreamSource::seekable);
  SourceReader reader(source);
  EXPECT_EQ(reader.drop_bytes(10), 10);
  // move_to returns the signed distance moved: 10 to 300 is 290, and later 301 to 5 is -296. The
  // first 512-byte fetch holds all 1000 bytes, so no jump is made, and span_end is the furthest
  // position reached, 301.
  EXPECT_EQ(reader.move_to(300), 290);
  std::uint8_t byte;
  ASSERT_TRUE(reader.take_byte(byte));
  EXPECT_EQ(byte, data[300]);
  EXPECT_EQ(reader.move_to(5), -296);
  ASSERT_TRUE(reader.take_byte(byte));
  EXPECT_EQ(byte, data[5]);
  EXPECT_TRUE(source.jumps().empty());
  EXPECT_EQ(reader.span_end(), 301);
}

TEST(SourceReaderTest, MoveOutsideTheBufferJumpsAndRespectsTheLimit) {
  const Bytes data = counting_bytes(2000);
  MemorySource source(data, 100, CodestreamSource::seekable);
  SourceReader reader(source);
  reader.set_limit(1500);
  // With 100-byte fetches, 1450 lies outside the buffer, so the source is jumped once and the
  // distance counts from position 0.
  EXPECT_EQ(reader.move_to(1450), 1450);
  EXPECT_EQ(source.jumps(), (std::vector<std::int64_t>{1450}));
  EXPECT_EQ(read_all(reader), Bytes(data.begin() + 1450, data.begin() + 1500));
  EXPECT_EQ(reader.move_to(1700), 0);  // beyond the limit: held at the limit
  EXPECT_TRUE(reader.is_exhausted());
  EXPECT_EQ(reader.position(), 1500);
}

TEST(SourceReaderTest, SkipForwardJumpsOnlyOnSeekableSources) {
  const Bytes data = counting_bytes(3000);
  for (std::uint32_t flags : {0u, CodestreamSource::seekable}) {
    MemorySource source(data, 512, flags);
    SourceReader reader(source);
    // A source that is not seekable is read through; a seekable one is jumped once. Either way
    // byte 2000 comes next.
    EXPECT_EQ(reader.skip(2000), 2000);
    std::uint8_t byte;
    ASSERT_TRUE(reader.take_byte(byte));
    EXPECT_EQ(byte, data[2000]);
    EXPECT_EQ(source.jumps().size(), flags == 0 ? 0u : 1u);
    // Only a source that is read knows where its data end; a jump goes the whole way.
    EXPECT_EQ(reader.skip(5000), flags == 0 ? 999 : 5000);
  }
}

TEST(SourceReaderTest, HugeSkipsStopAtTheHighestPosition) {
  ScopedTestSinks sinks;
  MemorySource source(counting_bytes(100), 512, CodestreamSource::seekable);
  SourceReader reader(source);
  Bytes block(5);
  ASSERT_EQ(reader.take_bytes(block.data(), 5), 5);
  // position + n would overflow into a negative position, which selects a precinct.
  EXPECT_EQ(reader.skip(INT64_MAX), SourceReader::no_limit - 5);
  EXPECT_TRUE(reader.is_exhausted());
  EXPECT_EQ(reader.position(), SourceReader::no_limit);
  EXPECT_EQ(source.selected_precinct(), -1);
}

TEST(SourceReaderTest, FailedJumpNamesTheWhole64BitPosition) {
  ScopedTestSinks sinks;
  MemorySource source(counting_bytes(3000), 512);  // not seekable
  SourceReader reader(source);
  try {
    // 5000000000 does not fit in 32 bits, so the message must show the whole position.
    reader.move_to(5000000000);
    FAIL() << "no error";
  } catch (const SinkError& error) {
    EXPECT_NE(std::string(error.what()).find("jump to byte position 5000000000"),
              std::string::npos) << error.what();
  }
}

TEST(SourceReaderTest, FailedJumpIsAnError) {
  ScopedTestSinks sinks;
  MemorySource source(counting_bytes(3000), 512);  // not seekable
  SourceReader reader(source);
  try {
    reader.move_to(2000);
    FAIL() << "no error";
  } catch (const SinkError& error) {
    EXPECT_NE(std::string(error.what()).find("jump to byte position 2000"), std::string::npos);
  }
}

TEST(SourceReaderTest, ScopedTileHeadersAreReadWithoutPositions) {
  ScopedTestSinks sinks;
  // Tile 2's header is the only data registered for a tile, delivered 3 bytes per fetch.
  MemorySource source(counting_bytes(100), 3, CodestreamSource::scoped);
  source.add_tile_header(2, Bytes{0xFF, 0x90, 1, 2, 3});
  SourceReader reader(source);
  ASSERT_TRUE(reader.scope_to_tile(2, 4));
  EXPECT_TRUE(reader.is_scoped());
  EXPECT_EQ(read_all(reader), (Bytes{0xFF, 0x90, 1, 2, 3}));
  // Scoped reads carry no positions, so span_end stays 0 and set_limit has no effect.
  EXPECT_EQ(reader.span_end(), 0);
  reader.set_limit(1);  // ignored when scoped
  EXPECT_EQ(reader.limit(), SourceReader::no_limit);
  EXPECT_FALSE(reader.scope_to_tile(3, 4));  // no header for tile 3: empty
  EXPECT_TRUE(reader.is_exhausted());
}

TEST(SourceReaderTest, TileHeadersFromAnUnscopedSourceAreAnError) {
  ScopedTestSinks sinks;
  MemorySource source(counting_bytes(100));
  SourceReader reader(source);
  EXPECT_THROW(reader.scope_to_tile(0, 1), SinkError);
}

TEST(SourceReaderTest, NegativePositionsSelectPrecincts) {
  ScopedTestSinks sinks;
  MemorySource source(counting_bytes(100), 2, CodestreamSource::scoped);
  source.add_precinct(41, Bytes{9, 8, 7});
  SourceReader reader(source);
  // ~41 is -42, the position that selects precinct 41; the move itself reports a distance of 0.
  // Precinct 42 was never added, so selecting it is an error.
  EXPECT_EQ(reader.move_to(~std::int64_t{41}), 0);
  EXPECT_EQ(source.selected_precinct(), 41);
  EXPECT_EQ(read_all(reader), (Bytes{9, 8, 7}));
  EXPECT_THROW(reader.move_to(~std::int64_t{42}), SinkError);
}

TEST(SourceReaderTest, ASourceClaimingMoreThanAskedIsHeldToTheRequest) {
  MemorySource source(counting_bytes(2000), 512);
  // The source claims 100 bytes more than it delivers each fetch, and the reader still counts only
  // what it asked for, so the limit of 1000 holds.
  source.overstate_fetches(100);
  SourceReader reader(source);
  reader.set_limit(1000);
  EXPECT_EQ(read_all(reader).size(), 1000u);
}

}  // namespace
}  // namespace jp2codec
