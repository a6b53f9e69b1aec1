// The main of every GoogleTest program here: the tests run as gtest_main runs
// them, and a test that skips for a reason not in tests/machine_lacks.h fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/machine_lacks.h"

namespace {

bool SkipAllowed(const std::string& message)
{
    for (std::string_view lack : kMachineLacks)
        if (message.compare(0, lack.size(), lack) == 0)
            return true;
    return false;
}

// Notes each skip of the running test and, at its end, fails the test for
// every skip that is not for what the machine lacks. A failure may only be
// raised at the test's end: raised while a result is reported, it would be
// reported again to this listener.
class SkipCheck : public ::testing::EmptyTestEventListener {
public:
    void OnTestPartResult(const ::testing::TestPartResult& result) override
    {
        if (result.skipped())
            Skips.push_back(result.message());
    }

    void OnTestEnd(const ::testing::TestInfo&) override
    {
        std::vector<std::string> skips;
        skips.swap(Skips);
        for (const std::string& message : skips)
            if (!SkipAllowed(message))
                ADD_FAILURE() << "skipped for a reason that is not something this machine lacks "
                                 "(tests/machine_lacks.h lists those): \""
                              << message << "\"";
    }

private:
    std::vector<std::string> Skips; // the running test's skip messages
};

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipCheck);
    return RUN_ALL_TESTS();
}
