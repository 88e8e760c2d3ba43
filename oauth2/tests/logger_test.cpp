// The library's logger and the host's log function. Each case runs in its own process (ctest), so
// "no manager yet" is a real start state.
#include <oauth2/logger.h>
#include <oauth2/url.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Call {
    uint16_t level;
    std::string text;
    uint32_t line;
    std::string function;
    std::string file;
};
std::vector<Call> g_calls;

void hook(uint16_t a_level, const char* a_text, uint32_t a_line, const char* a_function, const char* a_file)
{
    g_calls.push_back({a_level, a_text, a_line, a_function, a_file});
}

// Counts how often it is formatted: a record that nobody hears must not format its text.
struct Counted {
    int* count;
};
std::ostream& operator<<(std::ostream& a_os, const Counted& a_c)
{
    ++*a_c.count;
    return a_os << "counted";
}

void logAtEveryLevel(int& a_formatted)
{
    for (auto level : {logger::error, logger::warning, logger::info, logger::debug})
        OAUTH2_LOG(level) << "level " << static_cast<unsigned>(level) << " " << Counted{&a_formatted};
}

} // namespace

TEST(Logger, NothingIsBuiltBeforeTheFirstHook)
{
    int formatted = 0;
    logAtEveryLevel(formatted);
    EXPECT_FALSE(oauth2::validate_uri("has space"));
    EXPECT_EQ(formatted, 0);
    EXPECT_FALSE(logger::log_manager::exists_());
    EXPECT_TRUE(g_calls.empty());
}

TEST(Logger, ThresholdsOfTheHook)
{
    for (uint32_t threshold : {2u, 4u, 5u}) {
        g_calls.clear();
        GlobalLogHandlerHolder::instance_.SetLogFunction(&hook, threshold);
        int formatted = 0;
        logAtEveryLevel(formatted);
        ASSERT_EQ(g_calls.size(), threshold == 2 ? 1u : threshold == 4 ? 3u : 4u) << threshold;
        for (const Call& c : g_calls)
            EXPECT_LE(c.level, threshold);
        EXPECT_EQ(g_calls.back().text, "level " + std::to_string(g_calls.back().level) + " counted");
    }
    GlobalLogHandlerHolder::instance_.ClearLogFunction();
}

TEST(Logger, AfterARemovalTheLevelIsExactAndNothingAboveIsFormatted)
{
    GlobalLogHandlerHolder::instance_.SetLogFunction(&hook, 2);
    GlobalLogHandlerHolder::instance_.ClearLogFunction();
    EXPECT_EQ(logger::log_manager::get().level(), logger::off);
    GlobalLogHandlerHolder::instance_.SetLogFunction(&hook, 4);
    EXPECT_EQ(logger::log_manager::get().level(), logger::info);
    g_calls.clear();
    int formatted = 0;
    logAtEveryLevel(formatted);
    EXPECT_EQ(formatted, 3); // levels 2, 3, 4; level 5 was never built
    EXPECT_EQ(g_calls.size(), 3u);
    // A null function or level 0 installs nothing.
    GlobalLogHandlerHolder::instance_.SetLogFunction(nullptr, 4);
    EXPECT_EQ(logger::log_manager::get().level(), logger::off);
    GlobalLogHandlerHolder::instance_.SetLogFunction(&hook, 0);
    EXPECT_EQ(logger::log_manager::get().level(), logger::off);
}

TEST(Logger, AHandlerAddedTwiceIsKeptOnceAndArgumentsComeInOrder)
{
    int delivered = 0;
    auto handler = std::make_shared<logger::std_function_proxy_handler>(
        logger::info, [&delivered](const logger::message&) { ++delivered; });
    logger::log_manager::get().add_handler(handler);
    logger::log_manager::get().add_handler(handler);
    OAUTH2_LOG(logger::error) << "once";
    EXPECT_EQ(delivered, 1);
    logger::log_manager::get().remove_handler(handler);
    OAUTH2_LOG(logger::error) << "none";
    EXPECT_EQ(delivered, 1);

    GlobalLogHandlerHolder::instance_.SetLogFunction(&hook, 7);
    g_calls.clear();
    const uint32_t line = __LINE__ + 1;
    OAUTH2_LOG(logger::warning) << "text " << 42;
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].level, 3);
    EXPECT_EQ(g_calls[0].text, "text 42");
    EXPECT_EQ(g_calls[0].line, line);
    EXPECT_EQ(g_calls[0].function, "TestBody");
    EXPECT_NE(g_calls[0].file.find("logger_test.cpp"), std::string::npos);
    GlobalLogHandlerHolder::instance_.ClearLogFunction();
}
