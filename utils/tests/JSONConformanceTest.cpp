// A small conformance corpus in the style of the public JSON test suites: y_ files must
// parse, n_ files must be refused, i_ files may go either way; none may crash, and what
// parses must write out as text that parses back to the same text.
#include "utils/JSON.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

struct Doc {
    std::string name;
    std::string text;
};

std::vector<Doc> corpus()
{
    std::vector<Doc> docs;
    for (const auto& e : std::filesystem::directory_iterator(QOV_TEST_DATA "/json")) {
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        docs.push_back({e.path().stem().string(), ss.str()});
    }
    std::sort(docs.begin(), docs.end(), [](const Doc& a, const Doc& b) { return a.name < b.name; });
    return docs;
}

}  // namespace

TEST(JSONConformanceTest, corpusIsJudgedByItsPrefix)
{
    auto docs = corpus();
    ASSERT_GE(docs.size(), 60u);
    int y = 0, n = 0;
    for (const Doc& d : docs) {
        JSON::Ptr v = JSON::parse(d.text);
        if (d.name.rfind("y_", 0) == 0) {
            ++y;
            EXPECT_TRUE(v) << d.name << " must parse";
        } else if (d.name.rfind("n_", 0) == 0) {
            ++n;
            EXPECT_FALSE(v) << d.name << " must be refused";
        }
        if (!v)
            continue;
        for (int indent : {-1, 0}) {
            std::string once;
            v->stringify(once, indent);
            JSON::Ptr again = JSON::parse(once);
            ASSERT_TRUE(again) << d.name << " wrote " << once;
            std::string twice;
            again->stringify(twice, indent);
            EXPECT_EQ(once, twice) << d.name;
        }
    }
    EXPECT_GE(y, 20);
    EXPECT_GE(n, 30);
}
