/*
 * Checks the ONNX Runtime wrapper from three sides: repeated lookups share one environment, the
 * loaded library has the expected version and covers the API the headers were built for, and
 * unusable models come back as error values.
 */
#include "onnx/ort_environment.h"

#include <onnxruntime_cxx_api.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace ql::onnx {
namespace {

TEST(OrtEnvironment, OneEnvironmentPerProcess) {
    auto first = OrtEnvironment::instance();
    auto second = OrtEnvironment::instance();
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, *second);
    // Comparing addresses shows that both handles reach the very same env object, not two that
    // merely look alike.
    EXPECT_EQ(&(*first)->env(), &(*second)->env());
}

TEST(OrtEnvironment, RuntimeIsTheLibraryCopiedBesideTheExecutables) {
    EXPECT_EQ(OrtEnvironment::runtime_version(), "1.28.2");
    // The headers must not ask for a newer API than the library offers.
    EXPECT_NE(OrtGetApiBase()->GetApi(ORT_API_VERSION), nullptr);
}

TEST(OrtEnvironment, BadModelsAreErrorsNotCrashes) {
    auto env = OrtEnvironment::instance();
    ASSERT_TRUE(env);
    const char text[] = "this is not an onnx model";
    // sizeof counts the terminating NUL too, so the buffer holds 26 bytes for 25 characters of
    // text.
    std::vector<std::byte> garbage(sizeof text);
    std::memcpy(garbage.data(), text, sizeof text);

    struct Case {
        const char* name;
        std::vector<std::byte> model;
        SessionConfig config;
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"not a model", garbage, {}},
        {"negative thread count", garbage, {.intra_op_threads = -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = (*env)->create_session(c.model, c.config);
        // Must stop the test on failure, because the next lines read error().
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error().kind, ErrorKind::InvalidInput);
        EXPECT_FALSE(session.error().message.empty());
    }
}

}  // namespace
}  // namespace ql::onnx
