#include "store/Store.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::server {
namespace {

struct MaskCase
{
    const char *name;
    std::string location;
    std::vector<std::string> given;
    std::string text;
    std::string expected;
};

class PasswordMasking : public ::testing::TestWithParam<MaskCase>
{
};

TEST_P(PasswordMasking, HidesEverySpellingAndNothingElse)
{
    const MaskCase &c = GetParam();
    EXPECT_EQ(store::PasswordMask(c.location, c.given)(c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, PasswordMasking,
    ::testing::Values(
        MaskCase{"Raw", "postgresql://u:s3cret@db/c", {}, "bad s3cret!", "bad ***!"},
        MaskCase{"InvalidPercentTokenAsLibpqEchoesIt",
                 "postgresql://u:50%off-X@host/db",
                 {},
                 "invalid percent-encoded token: \"50%off-X\"",
                 "invalid percent-encoded token: \"***\""},
        MaskCase{"WholeUriEchoed",
                 "postgresql://u:s3cret@[::1",
                 {},
                 "end of string reached when looking for matching \"]\" in IPv6 host address in "
                 "URI: \"postgresql://u:s3cret@[::1\"",
                 "end of string reached when looking for matching \"]\" in IPv6 host address in "
                 "URI: \"postgresql://u:***@[::1\""},
        MaskCase{"PercentEncodedAndDecoded",
                 "postgresql://u:p%40ss%27w@db/c",
                 {},
                 "p%40ss%27w or p@ss'w",
                 "*** or ***"},
        MaskCase{"QueryValueUnderAnEncodedKey",
                 "postgresql://u@db/c?sslmode=require&pass%77ord=se%2",
                 {},
                 "forbidden \"se%2\"",
                 "forbidden \"***\""},
        MaskCase{"GivenApartWithPercentAndAt",
                 "postgresql://u@db/c",
                 {"100%@x"},
                 "100%@x, 100%25%40x",
                 "***, ***"},
        MaskCase{"GivenApartWithQuotesInConninfoForm",
                 "postgresql://u@db/c",
                 {"it's \"q\""},
                 "password='it\\'s \"q\"' and it's \"q\"",
                 "password='***' and ***"},
        MaskCase{"ConninfoLocation",
                 "host=db password = 'p w\\'d' user=u",
                 {},
                 "'p w\\'d' / p w'd / p%20w%27d",
                 "'***' / *** / ***"},
        MaskCase{
            "ConninfoUnquotedUnterminatedLast", "host=db password=s3cret", {}, "s3cret", "***"},
        MaskCase{"SubstringOfOtherWords",
                 "postgresql://u:host@host/db",
                 {},
                 "could not translate host name \"host\"",
                 "could not translate *** name \"***\""},
        MaskCase{"OverlappingOccurrencesBecomeOneMask", "", {"aa"}, "xaaay", "x***y"},
        MaskCase{"OneSpellingInsideAnother",
                 "postgresql://u:password1@db/c",
                 {"pass"},
                 "password1 pass",
                 "*** ***"},
        MaskCase{"DecodedOnceAsLibpqDoes",
                 "postgresql://u:a%2541@db/c",
                 {},
                 "a%2541 a%41 aA",
                 "*** *** aA"},
        MaskCase{"EmptyPasswordsMaskNothing",
                 "postgresql://u:@db/c?password=",
                 {"", ""},
                 "postgresql://u:@db/c?password=",
                 "postgresql://u:@db/c?password="},
        MaskCase{"NoPassword", "data/centers.db", {}, "cannot open x", "cannot open x"}),
    [](const auto &info) { return std::string(info.param.name); });

// libpq refuses these before it connects, each with a message that echoes the URI or a token
// of it: what the store throws names the reason but no spelling of the password.
TEST(PasswordMasking, OpeningAMalformedUriThrowsNoSpellingOfThePassword)
{
    const std::pair<std::string, std::string> cases[] = {
        {"postgresql://u:50%off-X@host/db", "invalid percent-encoded token"},
        {"postgresql://app:s3cr%ZZet@[::1/db", "invalid percent-encoded token"},
        {"postgresql://app:s3cret@[::1", "IPv6 host address"},
        {"postgresql://app:p%00ss@db/c", "forbidden value %00"},
        {"postgres://app@db/c?sslmode=require&password=se%2", "invalid percent-encoded token"},
    };
    store::StoreOptions options;
    options.password = "apart's pw";
    for (const auto &[location, reason] : cases) {
        try {
            store::Store::open(location, options);
            ADD_FAILURE() << "opened " << store::shownLocation(location);
        } catch (const store::StoreError &error) {
            const std::string text = error.what();
            EXPECT_EQ(text.rfind("cannot connect to " + store::shownLocation(location) + ": ", 0),
                      0u)
                << text;
            EXPECT_NE(text.find(reason), std::string::npos) << text;
            const store::PasswordMask mask(location, {options.password});
            ASSERT_FALSE(mask.spellings().empty());
            for (const std::string &spelling : mask.spellings()) {
                EXPECT_EQ(text.find(spelling), std::string::npos) << spelling << " in " << text;
            }
        }
    }
}

} // namespace
} // namespace tarvo::server
