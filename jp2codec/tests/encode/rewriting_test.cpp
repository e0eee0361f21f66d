// Writing the same image again: after reopen_target the codestream comes out byte
// for byte as the first time (whatever the first writing left in the tiles and the
// codestream's records; the byte budget for trimming and the application's comments
// stay with the image), and a target that fails (a full disk) at any store passes
// its exception on, leaves a codestream that can be disposed of or written again,
// whole, to another target, and refuses to be continued on the failed target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;

const Image& photo() {
  static const Image image = testing::make_image(96, 80, 8, false, 1, 21);
  return image;
}

// 33 x 33 with one level and 32 x 32 precincts: the corner precincts of the top
// resolution hold a single sample at even coordinates, so no subband sample at all.
const Image& odd_square() {
  static const Image image = testing::make_image(33, 33, 8, false, 1, 7);
  return image;
}

bool ends_with_eoc(const Bytes& bytes) {
  return bytes.size() >= 2 && bytes[bytes.size() - 2] == 0xFF && bytes.back() == 0xD9;
}

// One way of writing out the compressed image.
using WriteOut = std::function<void(Codestream&)>;

WriteOut by_targets(std::vector<std::int64_t> targets, bool fill_exactly, bool layer_comment) {
  return [=](Codestream& codestream) {
    std::vector<std::int64_t> sizes(targets);
    codestream.write_out(sizes.data(), static_cast<int>(sizes.size()), nullptr, fill_exactly, layer_comment, 0.0);
  };
}

WriteOut by_size(std::int64_t limit, bool layer_comment) {
  return [=](Codestream& codestream) { codestream.write_out_by_size(limit, nullptr, 0, layer_comment); };
}

struct RewriteCase {
  const char* name;
  const Image& image;
  std::vector<std::string> texts;
  WriteOut write;
  std::int64_t budget = 0;  // limit_bytes before the first writing (0: none)
  const char* comment = nullptr;  // the application's comment, made once
};

const std::vector<RewriteCase>& rewrite_cases() {
  static const std::vector<RewriteCase> cases = {
      {"whole image, precincts without samples", odd_square(),
       {"reversible=yes", "levels=1", "precinct_size={32,32}"}, by_targets({0}, false, false)},
      {"byte targets filled exactly", photo(), {"reversible=no", "layers=2"}, by_targets({0, 4000}, true, false)},
      {"layer comment", photo(), {"reversible=no", "layers=3"}, by_targets({1000, 0, 3500}, true, true)},
      {"byte limit with the layer comment", photo(), {"reversible=no", "layers=3", "tile_size={48,48}"},
       by_size(3000, true)},
      {"tiles, tile-parts, PLT and TLM", photo(),
       {"reversible=no", "layers=2", "tile_size={48,40}", "tile_part_division=R", "write_plt=yes",
        "tlm_entries=12"},
       by_targets({1500, 3500}, true, false)},
      {"byte budget while compressing", photo(), {"reversible=no", "tile_size={48,48}"},
       by_targets({3000}, true, false), 2500},
      {"the application's comment with the layer comment", photo(), {"reversible=no", "layers=2"},
       by_targets({1000, 3000}, true, true), 0, "Scanned from the parish archive"},
  };
  return cases;
}

TEST(Reopening, TheSameImageWrittenAgainGivesTheSameCodestream) {
  for (const RewriteCase& c : rewrite_cases()) {
    testing::ScopedTestSinks sinks;
    testing::ImageEncoder encoder(c.image, c.texts);
    encoder.codestream().allow_reopen();
    if (c.budget > 0) encoder.codestream().limit_bytes(c.budget, false);
    if (c.comment != nullptr) encoder.codestream().new_comment().append(c.comment);
    encoder.encode_all_tiles();
    c.write(encoder.codestream());
    const Bytes first = encoder.written();
    if (c.comment != nullptr) {
      EXPECT_NE(std::search(first.begin(), first.end(), c.comment, c.comment + std::strlen(c.comment)), first.end());
    }
    EXPECT_TRUE(ends_with_eoc(first)) << c.name;
    for (int again = 1; again <= 2; ++again) {
      testing::PatchableTarget next;
      encoder.codestream().reopen_target(next);
      // The budget stays with the image; set again, it is taken as it was.
      if (c.budget > 0 && again == 2) encoder.codestream().limit_bytes(c.budget, false);
      encoder.encode_all_tiles();
      c.write(encoder.codestream());
      EXPECT_FALSE(encoder.codestream().has_pending_output()) << c.name << ", writing " << again + 1;
      EXPECT_EQ(next.data().size(), first.size()) << c.name << ", writing " << again + 1;
      EXPECT_TRUE(next.data() == first) << c.name << ", writing " << again + 1;
    }
    const Image ours = testing::decode_image(first);
    EXPECT_LT(testing::mean_squared_error(ours, c.image), 400.0) << c.name;
    const std::string base = ::testing::TempDir() + "rewriting_" + std::to_string(&c - rewrite_cases().data());
    for (const testing::PeerDecoding& peer : testing::peer_decodings(first, base, 1)) {
      ASSERT_TRUE(peer.image.has_value()) << c.name << ", " << peer.peer;
      EXPECT_LT(testing::mean_squared_error(*peer.image, ours), 1.0) << c.name << ", " << peer.peer;
    }
  }
}

TEST(Reopening, AWholeImageWithPrecinctsWithoutSamplesIsWrittenCompletelyAgain) {
  testing::ScopedTestSinks sinks;
  testing::ImageEncoder encoder(odd_square(), {"reversible=yes", "levels=1", "precinct_size={32,32}"});
  encoder.codestream().allow_reopen();
  encoder.encode_all_tiles();
  encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
  testing::PatchableTarget second;
  encoder.codestream().reopen_target(second);
  encoder.encode_all_tiles();
  encoder.codestream().write_out(nullptr, 1, nullptr, false, false, 0.0);
  ASSERT_TRUE(ends_with_eoc(second.data()));
  EXPECT_EQ(testing::largest_difference(testing::decode_image(second.data()), odd_square()), 0);
  for (const testing::PeerDecoding& peer :
       testing::peer_decodings(second.data(), ::testing::TempDir() + "rewriting_odd_square", 1)) {
    ASSERT_TRUE(peer.image.has_value()) << peer.peer;
    EXPECT_EQ(testing::largest_difference(*peer.image, odd_square()), 0) << peer.peer;
  }
}

// A chain of two fragments (tile rows) in one target, each with a byte target, and
// the chain written again into another target by reopening both fragments.
TEST(Reopening, AFragmentChainWrittenAgainGivesTheSameCodestream) {
  testing::ScopedTestSinks sinks;
  const std::vector<std::string> texts = {"reversible=no", "tile_size={40,32}", "layers=2"};
  constexpr std::int64_t kTarget = 1500;  // about half of what each fragment's passes hold
  testing::PatchableTarget first;
  std::vector<std::unique_ptr<testing::ImageEncoder>> fragments;
  std::vector<std::int64_t> first_sizes;
  int tiles_before = 0;
  std::int64_t bytes_before = 0;
  for (int row = 0; row < 2; ++row) {
    const CodecRect region(CodecPoint(40 * row, 0), CodecPoint(40, 96));
    fragments.push_back(
        std::make_unique<testing::ImageEncoder>(photo(), texts, first, region, tiles_before, bytes_before));
    testing::ImageEncoder& fragment = *fragments.back();
    fragment.codestream().allow_reopen();
    fragment.encode_all_tiles();
    by_targets({0, kTarget}, true, false)(fragment.codestream());
    tiles_before += fragment.tile_count();
    bytes_before += fragment.codestream().byte_count(true);
    first_sizes.push_back(fragment.codestream().byte_count(false));
    EXPECT_LE(first_sizes.back(), kTarget) << "fragment " << row;
    EXPECT_GE(first_sizes.back(), kTarget - 30) << "fragment " << row << " fills its target";
  }
  ASSERT_TRUE(ends_with_eoc(first.data()));
  testing::PatchableTarget second;
  for (int row = 0; row < 2; ++row) {
    testing::ImageEncoder& fragment = *fragments[static_cast<std::size_t>(row)];
    fragment.codestream().reopen_target(second);
    fragment.encode_all_tiles();
    by_targets({0, kTarget}, true, false)(fragment.codestream());
    EXPECT_EQ(fragment.codestream().byte_count(false), first_sizes[static_cast<std::size_t>(row)])
        << "fragment " << row;
  }
  EXPECT_TRUE(second.data() == first.data());
  EXPECT_LT(testing::mean_squared_error(testing::decode_image(second.data()), photo()), 200.0);
}

// --- A target that fails ---------------------------------------------------------------

class DiskFull : public std::runtime_error {
 public:
  DiskFull() : std::runtime_error("disk full") {}
};

// Keeps what it stores, and throws at its failing_store-th store (0: never) and every
// store after it, as a full disk would.
class FailingTarget : public testing::PatchableTarget {
 public:
  explicit FailingTarget(int failing_store = 0) : failing_store_(failing_store) {}
  bool store(const std::uint8_t* bytes, int count) override {
    ++stores_;
    if (failing_store_ > 0 && stores_ >= failing_store_) throw DiskFull();
    return PatchableTarget::store(bytes, count);
  }
  int stores() const { return stores_; }

 private:
  int failing_store_;
  int stores_ = 0;
};

const std::vector<std::string>& failing_texts() {
  static const std::vector<std::string> texts = {"reversible=yes", "layers=2", "tile_size={48,40}",
                                                 "write_plt=yes", "tlm_entries=2"};
  return texts;
}

void write_photo(Codestream& codestream) { by_targets({2500, 0}, false, false)(codestream); }

// The codestream written to a target that does not fail, and the stores it took.
const FailingTarget& reference_writing() {
  static FailingTarget target;
  static const bool written = [] {
    testing::ImageEncoder encoder(photo(), failing_texts(), target);
    encoder.encode_all_tiles();
    write_photo(encoder.codestream());
    encoder.finish();
    return true;
  }();
  (void)written;
  return target;
}

TEST(FailingTarget, TheFailureIsPassedOnAndTheImageCanBeWrittenAgainElsewhere) {
  testing::ScopedTestSinks sinks;
  const FailingTarget& reference = reference_writing();
  ASSERT_GE(reference.stores(), 4);  // the TLM lengths go in with the last ones
  for (const int failing_store : {1, 2, reference.stores() - 1, reference.stores()}) {
    const std::string name = "store " + std::to_string(failing_store) + " of " + std::to_string(reference.stores());
    for (const bool write_again : {false, true}) {
      FailingTarget full(failing_store);
      testing::ImageEncoder encoder(photo(), failing_texts(), full);
      encoder.codestream().allow_reopen();
      encoder.encode_all_tiles();
      EXPECT_THROW(write_photo(encoder.codestream()), DiskFull) << name;
      if (!write_again) {
        encoder.finish();  // returns: nothing more goes to the full disk
        EXPECT_EQ(full.stores(), failing_store) << name;
        continue;
      }
      // Continuing on the failed target would leave a hole in the codestream.
      EXPECT_THROW(write_photo(encoder.codestream()), testing::SinkError) << name;
      FailingTarget other;
      encoder.codestream().reopen_target(other);
      EXPECT_EQ(full.stores(), failing_store) << name;
      encoder.encode_all_tiles();
      write_photo(encoder.codestream());
      encoder.finish();
      EXPECT_TRUE(other.data() == reference.data()) << name;
    }
  }
  EXPECT_EQ(testing::largest_difference(testing::decode_image(reference.data()), photo()), 0);
}

// Throws at one call of going back to fill in the TLM lengths: the probe before the
// reserved TLM bytes are written (first begin and end) or the backpatch itself (second ones).
class FailingBackpatchTarget : public FailingTarget {
 public:
  FailingBackpatchTarget(int failing_begin, int failing_end) : failing_begin_(failing_begin), failing_end_(failing_end) {}
  bool begin_backpatch(std::int64_t distance) override {
    if (++begins_ == failing_begin_) throw DiskFull();
    return FailingTarget::begin_backpatch(distance);
  }
  void end_backpatch() override {
    FailingTarget::end_backpatch();
    if (++ends_ == failing_end_) throw DiskFull();
  }

 private:
  int failing_begin_;
  int failing_end_;
  int begins_ = 0;
  int ends_ = 0;
};

TEST(FailingTarget, AFailedGoingBackIsAFailedTargetToo) {
  testing::ScopedTestSinks sinks;
  const FailingTarget& reference = reference_writing();
  const struct {
    const char* name;
    int failing_begin;
    int failing_end;
  } cases[] = {
      {"probe, going back", 1, 0},
      {"probe, coming back", 0, 1},
      {"lengths, going back", 2, 0},
      {"lengths, coming back", 0, 2},
  };
  for (const auto& c : cases) {
    FailingBackpatchTarget full(c.failing_begin, c.failing_end);
    testing::ImageEncoder encoder(photo(), failing_texts(), full);
    encoder.codestream().allow_reopen();
    encoder.encode_all_tiles();
    EXPECT_THROW(write_photo(encoder.codestream()), DiskFull) << c.name;
    EXPECT_THROW(write_photo(encoder.codestream()), testing::SinkError) << c.name;
    FailingTarget other;
    encoder.codestream().reopen_target(other);
    encoder.encode_all_tiles();
    write_photo(encoder.codestream());
    encoder.finish();
    EXPECT_TRUE(other.data() == reference.data()) << c.name;
  }
}

// A full disk at every store of a writing with SOP and EPH markers, small precincts,
// every block mode and layers sized to byte targets or a byte limit: most stores fall
// inside packets, and the image must still come out whole on another target.
TEST(FailingTarget, AFailureAtAnyStoreInsidePacketsLeavesTheImageWritableAgain) {
  testing::ScopedTestSinks sinks;
  const struct {
    const char* name;
    std::vector<std::string> texts;
    WriteOut write;
  } cases[] = {
      {"byte targets",
       {"reversible=no", "layers=3", "sop_markers=yes", "eph_markers=yes", "precinct_size={16,16}",
        "block_size={8,8}", "block_modes=bypass|reset|terminate|causal|predictable|segmentation"},
       by_targets({600, 1500, 3000}, true, true)},
      {"byte limit over tiles",
       {"reversible=yes", "layers=4", "tile_size={40,48}", "sop_markers=yes", "eph_markers=yes",
        "write_plt=yes", "precinct_size={8,8}", "block_size={4,4}", "block_modes=bypass|terminate"},
       by_size(14000, false)},
  };
  for (const auto& c : cases) {
    FailingTarget reference;
    {
      testing::ImageEncoder encoder(photo(), c.texts, reference);
      encoder.encode_all_tiles();
      c.write(encoder.codestream());
      encoder.finish();
    }
    ASSERT_TRUE(ends_with_eoc(reference.data())) << c.name;
    for (int failing_store = 1; failing_store <= reference.stores(); ++failing_store) {
      const std::string name = std::string(c.name) + ", store " + std::to_string(failing_store) + " of " +
                               std::to_string(reference.stores());
      FailingTarget full(failing_store);
      testing::ImageEncoder encoder(photo(), c.texts, full);
      encoder.codestream().allow_reopen();
      encoder.encode_all_tiles();
      EXPECT_THROW(c.write(encoder.codestream()), DiskFull) << name;
      FailingTarget other;
      encoder.codestream().reopen_target(other);
      encoder.encode_all_tiles();
      c.write(encoder.codestream());
      encoder.finish();
      ASSERT_TRUE(other.data() == reference.data()) << name;
    }
    const Image ours = testing::decode_image(reference.data());
    EXPECT_LT(testing::mean_squared_error(ours, photo()), 400.0) << c.name;
  }
}

}  // namespace
}  // namespace jp2codec
