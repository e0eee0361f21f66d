// Reports made by the codec's own work as an application meets them: a warning sink
// that throws ends the reading that warned, and the codestream is then disposed of
// without leaks or damage and the next reading goes on; two threads coding at once
// through one sink each get their own reports whole.
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "jp2codec/codestream.h"
#include "jp2codec/messages.h"
#include "support/memory_codec.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec {
namespace {

using testing::Bytes;
using testing::Image;

// A codestream whose main header holds a reserved marker (0xFF30, no segment) right
// after SIZ: every reading warns of it once and reads the image all the same.
Bytes warning_codestream(const Image& image) {
  Bytes bytes = testing::encode_image(image, {"reversible=yes", "levels=2"}, 1);
  const std::size_t after_siz = 4 + ((std::size_t{bytes[4]} << 8) | bytes[5]);
  bytes.insert(bytes.begin() + static_cast<long>(after_siz), {0xFF, 0x30});
  return bytes;
}

class WarningRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Refuses every warning at its end, as an application that stops at the first one.
class RefusingWarnings : public MessageSink {
 public:
  void add_text(const char* text) override { text_ += text; }
  void flush_text(bool end_of_message) override {
    if (end_of_message) throw WarningRefused(std::move(text_));
  }

 private:
  std::string text_;
};

TEST(ReportsFromCodec, AWarningSinkThatThrowsEndsTheReadingAndLeavesTheCodestreamToDispose) {
  testing::ScopedTestSinks sinks;
  const Image image = testing::make_image(19, 13, 8, false, 1, 5);
  const Bytes bytes = warning_codestream(image);
  RefusingWarnings refusing;
  install_warning_sink(&refusing);
  int refused = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      testing::decode_image(bytes);
      ADD_FAILURE() << "the warning did not reach the sink";
    } catch (const WarningRefused& warning) {
      ++refused;
      EXPECT_NE(std::string(warning.what()).find("0xFF30"), std::string::npos) << warning.what();
    }
  }
  EXPECT_EQ(refused, 3);
  install_warning_sink(&sinks.warnings());
  EXPECT_EQ(testing::largest_difference(testing::decode_image(bytes), image), 0);
  EXPECT_EQ(sinks.warnings().completed_messages(), 1);
}

// Locks around every call and keeps, per thread, the events of its messages.
class SharedSink : public MessageSink {
 public:
  void begin_message() override { record("begin"); }
  void add_text(const char* text) override { record(std::string("text:") + text); }
  void flush_text(bool end_of_message) override { record(end_of_message ? "end" : "flush"); }

  std::vector<std::string> events_of(std::thread::id thread) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> events;
    for (const auto& [id, event] : events_) {
      if (id == thread) events.push_back(event);
    }
    return events;
  }

 private:
  void record(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.emplace_back(std::this_thread::get_id(), std::move(event));
  }

  std::mutex mutex_;
  std::vector<std::pair<std::thread::id, std::string>> events_;
};

// Each thread codes and reads its own codestreams through its own handles; the one
// warning sink is shared (the sinks are the process's). Every thread's warnings
// arrive whole and in order, and every reading gives its image back.
TEST(ReportsFromCodec, TwoThreadsCodingAtOnceThroughOneSinkGetTheirReportsWhole) {
  testing::ScopedTestSinks sinks;
  SharedSink shared;
  install_warning_sink(&shared);
  constexpr int kReadings = 6;
  struct Work {
    Image image;
    int differing = -1;
    std::thread::id id;
    std::string failure;
  };
  Work work[2] = {{testing::make_image(31, 17, 8, false, 1, 3)}, {testing::make_image(17, 29, 12, false, 1, 4)}};
  std::vector<std::thread> threads;
  for (Work& w : work) {
    threads.emplace_back([&w] {
      w.id = std::this_thread::get_id();
      try {
        w.differing = 0;
        for (int i = 0; i < kReadings; ++i) {
          const Bytes bytes = warning_codestream(w.image);
          w.differing += testing::largest_difference(testing::decode_image(bytes), w.image);
        }
      } catch (const std::exception& error) {
        w.failure = error.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  install_warning_sink(&sinks.warnings());
  for (Work& w : work) {
    EXPECT_EQ(w.failure, "");
    EXPECT_EQ(w.differing, 0);
    const std::vector<std::string> events = shared.events_of(w.id);
    int messages = 0;
    bool open = false;
    for (const std::string& event : events) {
      if (event == "begin") {
        EXPECT_FALSE(open) << "a message began inside another";
        open = true;
        ++messages;
      } else if (event == "end") {
        EXPECT_TRUE(open);
        open = false;
      } else {
        EXPECT_TRUE(open) << event << " outside a message";
      }
    }
    EXPECT_FALSE(open);
    EXPECT_EQ(messages, kReadings);
  }
}

}  // namespace
}  // namespace jp2codec
