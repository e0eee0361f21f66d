// MarkerSegment::fetch_next and its recovery rules. Every case runs with sources
// that hand out 1 to 512 bytes per fetch, so that markers and segments straddle the
// reader's refills.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "codestream/marker_segment.h"
#include "codestream/markers.h"
#include "codestream/source_reader.h"
#include "jp2codec/messages.h"
#include "support/io_memory_streams.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::MemorySource;
using testing::read_all;
using testing::ScopedTestSinks;

// Runs check on a fresh reader and MarkerSegment for every fetch size.
void for_every_fetch_size(const Bytes& data,
                          const std::function<void(SourceReader&, MarkerSegment&, ScopedTestSinks&)>& check) {
  for (int per_fetch = 1; per_fetch <= ByteInput::buffer_size; ++per_fetch) {
    SCOPED_TRACE("bytes per fetch " + std::to_string(per_fetch));
    ScopedTestSinks sinks;
    MemorySource source(data, per_fetch);
    SourceReader reader(source);
    MarkerSegment segment(reader);
    check(reader, segment, sinks);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

Bytes segment_bytes(const MarkerSegment& segment) {
  return Bytes(segment.bytes(), segment.bytes() + segment.length());
}

TEST(MarkerSegmentTest, ReadsAHeaderMarkerByMarker) {
  const Bytes data{0xFF, 0x4F,                                // SOC
                   0xFF, 0x52, 0x00, 0x05, 0x01, 0x02, 0x03,  // COD, 3 bytes
                   0xFF, 0x90, 0x00, 0x0A, 0, 1, 0, 0, 0, 9, 0, 1,  // SOT
                   0xFF, 0x93};                               // SOD
  for_every_fetch_size(data, [](SourceReader&, MarkerSegment& segment, ScopedTestSinks& sinks) {
    ASSERT_TRUE(segment.fetch_next(false, false));
    EXPECT_EQ(segment.code(), marker::SOC);
    EXPECT_EQ(segment.length(), 0);
    ASSERT_TRUE(segment.fetch_next(false, false));
    EXPECT_EQ(segment.code(), marker::COD);
    EXPECT_EQ(segment_bytes(segment), (Bytes{1, 2, 3}));
    ASSERT_TRUE(segment.fetch_next(false, false));
    EXPECT_EQ(segment.code(), marker::SOT);
    EXPECT_EQ(segment_bytes(segment), (Bytes{0, 1, 0, 0, 0, 9, 0, 1}));
    ASSERT_TRUE(segment.fetch_next(false, false));
    EXPECT_EQ(segment.code(), marker::SOD);
    EXPECT_FALSE(segment.fetch_next(false, false));
    EXPECT_EQ(segment.code(), 0);
    EXPECT_EQ(sinks.warnings().completed_messages(), 0);
  });
}

TEST(MarkerSegmentTest, WrongSotLengthWarnsAndFailsWithTheFourBytesBack) {
  const Bytes data{0xFF, 0x90, 0x00, 0x0B, 0x55};
  for_every_fetch_size(data, [&](SourceReader& reader, MarkerSegment& segment, ScopedTestSinks& sinks) {
    EXPECT_FALSE(segment.fetch_next(false, false));
    EXPECT_EQ(segment.code(), 0);
    EXPECT_EQ(segment.length(), 0);
    EXPECT_EQ(sinks.warnings().completed_messages(), 1);
    EXPECT_NE(sinks.warnings().text().find("SOT"), std::string::npos);
    EXPECT_EQ(read_all(reader), data);
  });
}

// A read limit ends the data inside the length field; once the reader may read past
// the limit again, the marker must still be there.
TEST(MarkerSegmentTest, LengthCutOffByTheEndWarnsAndKeepsTheMarkerForLater) {
  const Bytes data{0x00, 0xFF, 0x90, 0x00, 0x0A, 0, 1, 0, 0, 0, 9, 0, 1};
  for (std::int64_t limit : {3, 4}) {
    for (bool search : {false, true}) {
      SCOPED_TRACE("limit " + std::to_string(limit) + (search ? ", searching" : ""));
      for_every_fetch_size(data, [&](SourceReader& reader, MarkerSegment& segment,
                                     ScopedTestSinks& sinks) {
        std::uint8_t byte;
        ASSERT_TRUE(reader.take_byte(byte));
        reader.set_limit(limit);
        EXPECT_FALSE(segment.fetch_next(false, search));
        EXPECT_EQ(segment.code(), 0);
        EXPECT_EQ(sinks.warnings().completed_messages(), 1);
        EXPECT_NE(sinks.warnings().text().find("SOT"), std::string::npos);
        if (search) return;  // the scan has passed over the marker
        reader.start_counting_apart();
        ASSERT_TRUE(segment.fetch_next(false, false));
        EXPECT_EQ(segment.code(), marker::SOT);
        EXPECT_EQ(segment_bytes(segment), (Bytes{0, 1, 0, 0, 0, 9, 0, 1}));
      });
    }
  }
}

TEST(MarkerSegmentTest, WrongSotLengthWhileSearchingScansOnAfterIt) {
  const Bytes data{0xFF, 0x90, 0x00, 0x0B, 0x55, 0xFF, 0x52, 0x00, 0x03, 0x07};
  for_every_fetch_size(data, [](SourceReader&, MarkerSegment& segment, ScopedTestSinks& sinks) {
    ASSERT_TRUE(segment.fetch_next(false, true));
    EXPECT_EQ(segment.code(), marker::COD);
    EXPECT_EQ(segment_bytes(segment), (Bytes{7}));
    EXPECT_EQ(sinks.warnings().completed_messages(), 1);
  });
}

TEST(MarkerSegmentTest, SopLengthInsideAMarkerIsFoundWhenSearching) {
  // The bytes put back after a wrong SOP length may hold the next marker.
  const Bytes data{0xFF, 0x91, 0xFF, 0x91, 0x00, 0x04, 0x00, 0x05};
  for_every_fetch_size(data, [](SourceReader&, MarkerSegment& segment, ScopedTestSinks&) {
    ASSERT_TRUE(segment.fetch_next(true, true));
    EXPECT_EQ(segment.code(), marker::SOP);
    EXPECT_EQ(segment_bytes(segment), (Bytes{0x00, 0x05}));
  });
}

TEST(MarkerSegmentTest, EocAtTheVeryEndFailsWithTheReaderExhausted) {
  const Bytes data{0xFF, 0xD9};
  for_every_fetch_size(data, [](SourceReader& reader, MarkerSegment& segment, ScopedTestSinks&) {
    EXPECT_FALSE(segment.fetch_next(false, false));
    EXPECT_TRUE(reader.is_exhausted());
  });
}

TEST(MarkerSegmentTest, EocFollowedByDataEndsTheInputOutsideRecoveryMode) {
  const Bytes data{0xFF, 0xD9, 0xFF, 0x52, 0x00, 0x03, 0x01};
  for_every_fetch_size(data, [](SourceReader& reader, MarkerSegment& segment, ScopedTestSinks& sinks) {
    EXPECT_FALSE(segment.fetch_next(false, true));
    EXPECT_TRUE(reader.is_exhausted());
    std::uint8_t byte;
    EXPECT_FALSE(reader.take_byte(byte));
    EXPECT_EQ(sinks.warnings().completed_messages(), 0);
  });
}

TEST(MarkerSegmentTest, EocFollowedByDataIsPassedOverInRecoveryMode) {
  const Bytes data{0xFF, 0xD9, 0xFF, 0x52, 0x00, 0x03, 0x01};
  for_every_fetch_size(data, [](SourceReader&, MarkerSegment& segment, ScopedTestSinks& sinks) {
    segment.set_recovery_mode(true);
    ASSERT_TRUE(segment.fetch_next(false, true));
    EXPECT_EQ(segment.code(), marker::COD);
    EXPECT_EQ(sinks.warnings().completed_messages(), 1);
    EXPECT_NE(sinks.warnings().text().find("EOC"), std::string::npos);
  });
}

TEST(MarkerSegmentTest, EocInRecoveryModeWithoutSearchFailsWithTheCodeBack) {
  const Bytes data{0xFF, 0xD9, 0x00};
  for_every_fetch_size(data, [&](SourceReader& reader, MarkerSegment& segment, ScopedTestSinks&) {
    segment.set_recovery_mode(true);
    EXPECT_FALSE(segment.fetch_next(false, false));
    EXPECT_EQ(read_all(reader), data);
  });
}

TEST(MarkerSegmentTest, ReservedMarkersAreSkippedWithOneWarningPerReader) {
  const Bytes data{0xFF, 0x30, 0xFF, 0x52, 0x00, 0x03, 0x01,
                   0xFF, 0x3F, 0xFF, 0x5C, 0x00, 0x03, 0x02};
  for_every_fetch_size(data, [](SourceReader&, MarkerSegment& segment, ScopedTestSinks& sinks) {
    ASSERT_TRUE(segment.fetch_next(false, false));
    EXPECT_EQ(segment.code(), marker::COD);
    EXPECT_EQ(sinks.warnings().completed_messages(), 1);
    EXPECT_NE(sinks.warnings().text().find("0xFF30"), std::string::npos);
    ASSERT_TRUE(segment.fetch_next(false, false));
    EXPECT_EQ(segment.code(), marker::QCD);
    EXPECT_EQ(sinks.warnings().completed_messages(), 1);
  });
}

TEST(MarkerSegmentTest, LengthFieldBelowTwoFails) {
  const Bytes data{0xFF, 0x52, 0x00, 0x01, 0x00};
  for_every_fetch_size(data, [](SourceReader&, MarkerSegment& segment, ScopedTestSinks&) {
    EXPECT_FALSE(segment.fetch_next(false, false));
    EXPECT_EQ(segment.code(), 0);
    EXPECT_EQ(segment.length(), 0);
  });
}

TEST(MarkerSegmentTest, SegmentCutShortByTheEndFails) {
  const Bytes data{0xFF, 0x64, 0x00, 0x0A, 0x00, 0x01, 0x41};
  for_every_fetch_size(data, [](SourceReader&, MarkerSegment& segment, ScopedTestSinks&) {
    EXPECT_FALSE(segment.fetch_next(false, false));
    EXPECT_EQ(segment.code(), 0);
  });
}

TEST(MarkerSegmentTest, DataWhereAMarkerShouldBeFailsWithTheBytePutBack) {
  const Bytes data{0x12, 0xFF, 0x52};
  for_every_fetch_size(data, [&](SourceReader& reader, MarkerSegment& segment, ScopedTestSinks&) {
    EXPECT_FALSE(segment.fetch_next(false, false));
    EXPECT_EQ(read_all(reader), data);
  });
}

TEST(MarkerSegmentTest, InsidePacketDataLowCodesAreNotMarkers) {
  const Bytes data{0xFF, 0x52, 0x00, 0x03};
  for_every_fetch_size(data, [&](SourceReader& reader, MarkerSegment& segment, ScopedTestSinks&) {
    EXPECT_FALSE(segment.fetch_next(true, false));
    EXPECT_EQ(read_all(reader), data);
  });
}

TEST(MarkerSegmentTest, SearchSkipsDataAndRepeatedFfBytes) {
  const Bytes data{0x01, 0xFF, 0x52, 0x02, 0xFF, 0xFF, 0x91, 0x00, 0x04, 0x12, 0x34};
  for_every_fetch_size(data, [](SourceReader&, MarkerSegment& segment, ScopedTestSinks&) {
    ASSERT_TRUE(segment.fetch_next(true, true));
    EXPECT_EQ(segment.code(), marker::SOP);
    EXPECT_EQ(segment_bytes(segment), (Bytes{0x12, 0x34}));
  });
}

TEST(MarkerSegmentTest, UnknownMarkersWarnWithTheirNumberAndAreReadAllTheSame) {
  const Bytes data{0xFF, 0x70, 0x00, 0x04, 0xAA, 0xBB};
  for_every_fetch_size(data, [](SourceReader&, MarkerSegment& segment, ScopedTestSinks& sinks) {
    ASSERT_TRUE(segment.fetch_next(false, false));
    EXPECT_EQ(segment.code(), 0xFF70);
    EXPECT_EQ(segment_bytes(segment), (Bytes{0xAA, 0xBB}));
    EXPECT_NE(sinks.warnings().text().find("0xFF70"), std::string::npos);
  });
}

TEST(MarkerSegmentTest, FetchSwitchesTheMarkerWatchOff) {
  const Bytes data{0xFF, 0x91, 0x00, 0x04, 0x00, 0x00};
  for_every_fetch_size(data, [](SourceReader& reader, MarkerSegment& segment, ScopedTestSinks&) {
    reader.set_marker_watch(true);
    ASSERT_TRUE(segment.fetch_next(true, false));
    EXPECT_EQ(segment.code(), marker::SOP);
    EXPECT_FALSE(reader.marker_watch());
  });
}

TEST(MarkerSegmentTest, CloneCopiesCodeLengthAndBytes) {
  MemorySource source(Bytes{0xFF, 0x64, 0x00, 0x05, 0x00, 0x01, 0x41});
  SourceReader reader(source);
  MarkerSegment original(reader);
  ASSERT_TRUE(original.fetch_next(false, false));
  MarkerSegment copy(reader);
  copy.clone_from(original);
  EXPECT_EQ(copy.code(), marker::COM);
  EXPECT_EQ(segment_bytes(copy), (Bytes{0x00, 0x01, 0x41}));
}

struct NameCase {
  std::uint16_t code;
  const char* text;
};

TEST(AppendMarkerNameTest, NamesKnownCodesAndWritesOthersInHexadecimal) {
  const NameCase cases[] = {{marker::SIZ, "the SIZ marker"},
                            {marker::EOC, "the EOC marker"},
                            {0xFF3A, "marker code 0xFF3A"}};
  for (const NameCase& c : cases) {
    ScopedTestSinks sinks;
    {
      WarningMessage warning("");
      append_marker_name(c.code, warning);
      EXPECT_FALSE(warning.hex_numbers);  // forced on only for the number
      warning.add_number(10);
    }
    EXPECT_EQ(sinks.warnings().text(), std::string(c.text) + "10");
  }
}

}  // namespace
}  // namespace jp2codec
