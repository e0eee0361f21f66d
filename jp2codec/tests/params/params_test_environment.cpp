// Every test of this suite runs with an error sink that throws, so that an unexpected
// error fails the test that caused it (with the error's text) instead of ending the
// whole run.
#include <gtest/gtest.h>

#include "jp2codec/messages.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec {
namespace {

testing::ThrowingSink suite_errors;
testing::RecordingSink suite_warnings;

class ThrowingErrorsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    install_error_sink(&suite_errors);
    install_warning_sink(&suite_warnings);
  }
  void TearDown() override {
    install_error_sink(nullptr);
    install_warning_sink(nullptr);
  }
};

const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ThrowingErrorsEnvironment);

}  // namespace
}  // namespace jp2codec
