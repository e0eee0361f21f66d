// Codestreams written with progression changes: every order after every other, ends
// beyond the tile's real layers, resolutions and components (clamped), records that
// take up layers an earlier record began, components with fewer levels, precincts
// without samples, changes of one tile only. Each decodes exactly in our decoder and
// in OpenJPEG's (the oracle).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memory_codec.h"
#include "support/params_codestream.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;

struct ChangeCase {
  const char* name;
  std::vector<std::string> texts;
  // grk_decompress misplaces the packets of a position-driven record that takes up
  // layers an earlier record began (OpenJPEG and ours agree on them); it is asked
  // only where no record does.
  bool ask_grk;
};

std::vector<ChangeCase> change_cases() {
  return {
      {"every_order_in_turn",
       {"progression_changes={0,0,1,33,3,LRCP},{0,0,2,33,3,RLCP},{0,0,3,33,3,CPRL}", "progression=PCRL"}, false},
      {"position_orders_layer_by_layer",
       {"progression_changes={0,0,1,33,3,RPCL},{0,0,2,33,3,PCRL},{0,0,3,33,3,CPRL}"}, false},
      {"one_order_taken_up_again", {"progression_changes={0,0,1,33,3,RPCL},{0,0,3,33,3,RPCL}"}, false},
      {"a_corner_first", {"progression_changes={1,1,3,2,2,RPCL},{0,0,3,33,3,CPRL}"}, false},
      {"resolutions_then_components",
       {"progression_changes={0,0,3,1,3,PCRL},{1,0,3,33,1,LRCP},{1,1,3,33,3,CPRL}"}, true},
      {"ends_beyond_the_tile", {"progression_changes={0,0,200,33,255,RLCP}"}, true},
      {"fewer_levels_in_some_components",
       {"progression_changes={0,0,1,33,3,RPCL},{0,0,3,33,3,PCRL}", "levels:C1=0", "levels:C2=2",
        "use_precincts=yes", "precinct_size={4,4}"},
       false},
      {"precincts_without_samples",
       {"image_origin={1,1}", "tile_size={17,17}", "tile_origin={0,0}", "use_precincts=yes", "precinct_size={2,2}",
        "progression_changes={0,0,1,33,3,PCRL},{0,1,2,33,3,RPCL},{0,0,2,1,1,RLCP},{0,0,3,33,3,LRCP}"},
       false},
      {"changes_of_one_tile",
       {"tile_size={16,16}", "progression_changes:T1={0,0,1,33,3,PCRL},{0,0,3,33,3,CPRL}", "levels:T1C2=1",
        "use_precincts=yes", "precinct_size={4,4}"},
       false},
  };
}

std::vector<std::string> with_base(const std::vector<std::string>& texts) {
  std::vector<std::string> all = {"reversible=yes", "levels=4", "colour_transform=no"};
  all.insert(all.end(), texts.begin(), texts.end());
  return all;
}

class WrittenProgressionChanges : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(WrittenProgressionChanges, DecodeExactlyInOursAndInThePeer) {
  testing::ScopedTestSinks sinks;
  const ChangeCase& c = GetParam();
  const Image image = testing::make_image(37, 33, 8, false, 3, 9);
  const Bytes codestream = testing::encode_image(image, with_base(c.texts), 3);
  EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream), image), 0);
  for (const testing::PeerDecoding& peer :
       testing::peer_decodings(codestream, ::testing::TempDir() + "progression_changes_" + c.name, 3)) {
    if (peer.peer == "grk_decompress" && !c.ask_grk) continue;
    ASSERT_TRUE(peer.image.has_value()) << peer.peer;
    EXPECT_EQ(testing::largest_difference(*peer.image, image), 0) << peer.peer;
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, WrittenProgressionChanges, ::testing::ValuesIn(change_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Progression changes copied from another list into a codestream's list that was
// already finalized (the main header's and one tile's, in two tile-parts) give the
// codestream of the same changes given as texts, which decodes exactly.
TEST(CopiedProgressionChanges, GiveTheCodestreamOfTheSameTexts) {
  testing::ScopedTestSinks sinks;
  const Image image = testing::make_image(37, 33, 8, false, 3, 9);
  const std::vector<std::string> texts = with_base({"tile_size={16,16}", "use_precincts=yes", "precinct_size={4,4}"});
  std::vector<std::string> with_layers = texts;
  with_layers.push_back("layers=3");
  testing::ImageEncoder encoder(image, with_layers);
  ParameterGroup* root = encoder.codestream().get_parameter_root();
  const int tiles = root->lookup_group("POC")->tile_count();
  auto source = testing::make_parameter_list(tiles, 3);
  for (const char* text : {"progression_changes={0,0,3,33,3,RPCL}", "progression_changes:T1={0,0,1,33,3,PCRL}",
                           "progression_changes:T1={0,0,3,33,3,CPRL}"}) {
    ASSERT_TRUE(source->apply_text(text)) << text;
  }
  ASSERT_EQ(testing::error_text_of([&] {
              root->copy_list_from(source.get(), 0, 0, false, false, false);
              root->finalize_list();
              encoder.encode_all_tiles();
              std::vector<std::int64_t> targets(3, 0);
              encoder.codestream().write_out(targets.data(), 3, nullptr, false, false, 0.0);
            }),
            "");
  const Bytes codestream = encoder.finish();
  std::vector<std::string> given = texts;
  given.push_back("progression_changes={0,0,3,33,3,RPCL}");
  given.push_back("progression_changes:T1={0,0,1,33,3,PCRL}");
  given.push_back("progression_changes:T1={0,0,3,33,3,CPRL}");
  const Bytes expected = testing::encode_image(image, given, 3);
  EXPECT_EQ(codestream, expected);
  EXPECT_EQ(testing::largest_difference(testing::decode_image(codestream), image), 0);
}

}  // namespace
}  // namespace jp2codec
